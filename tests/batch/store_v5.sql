-- A results store as the fifth schema version (user_version 5) wrote it:
-- one run of one host on an XWayland under mutter, its samples with the
-- round each came from, made before the display server, a Wayland
-- compositor, buffer releases and the XWayland's compositor were kept. The
-- schema is what the fifth version's steps make (columns added by a step
-- sit at the end of their table). The migration test opens a copy made from
-- this and expects it brought up to date with its samples as they were.
PRAGMA user_version = 5;
CREATE TABLE run (
  id TEXT PRIMARY KEY NOT NULL,
  started TEXT NOT NULL,
  finished TEXT NOT NULL,
  saved TEXT NOT NULL,
  imported INTEGER NOT NULL,
  tool_version TEXT NOT NULL,
  host TEXT NOT NULL,
  cpu TEXT NOT NULL,
  cpus INTEGER NOT NULL,
  display TEXT NOT NULL,
  x_server_vendor TEXT NOT NULL,
  x_server_release INTEGER NOT NULL,
  xwayland INTEGER NOT NULL,
  screen_width INTEGER NOT NULL,
  screen_height INTEGER NOT NULL,
  screen_depth INTEGER NOT NULL,
  window_manager TEXT,
  compositor TEXT,
  font_family TEXT NOT NULL,
  font_pixels REAL NOT NULL,
  fallback_font INTEGER NOT NULL,
  rendering TEXT NOT NULL,
  renderer TEXT NOT NULL,
  rendering_detected_by TEXT NOT NULL,
  placement_mode TEXT NOT NULL,
  placement_applied INTEGER NOT NULL,
  placement_reason TEXT NOT NULL,
  server_pid INTEGER,
  server_command TEXT NOT NULL,
  runner_cpus TEXT NOT NULL,
  server_cpus TEXT NOT NULL,
  governor TEXT,
  frequency_mhz REAL,
  load_start_1 REAL, load_start_5 REAL, load_start_15 REAL,
  load_end_1 REAL, load_end_5 REAL, load_end_15 REAL,
  counter INTEGER NOT NULL,
  growing INTEGER NOT NULL,
  bar INTEGER NOT NULL,
  min_time_ms INTEGER NOT NULL,
  rounds INTEGER NOT NULL,
  warmup INTEGER NOT NULL,
  retries INTEGER NOT NULL,
  compared_with TEXT NOT NULL
, tests INTEGER NOT NULL DEFAULT 0, problems INTEGER NOT NULL DEFAULT 0, summary_us REAL, dri TEXT NOT NULL DEFAULT '', rounds_run INTEGER NOT NULL DEFAULT 0, rounds_judged INTEGER NOT NULL DEFAULT 0, round_factors BLOB NOT NULL DEFAULT x'', rounds_disturbed TEXT NOT NULL DEFAULT '', rounds_limit REAL);
CREATE TABLE test_result (
  run_id TEXT NOT NULL REFERENCES run(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  test_id TEXT NOT NULL,
  name TEXT NOT NULL,
  caption TEXT NOT NULL,
  cycles INTEGER NOT NULL,
  repeated INTEGER NOT NULL,
  invalid TEXT,
  error TEXT,
  ms BLOB NOT NULL,
  us BLOB NOT NULL, painted_method TEXT NOT NULL DEFAULT 'none', painted BLOB NOT NULL DEFAULT x'', excluded_rounds TEXT NOT NULL DEFAULT '', excluded_ms BLOB NOT NULL DEFAULT x'', excluded_us BLOB NOT NULL DEFAULT x'', excluded_painted BLOB NOT NULL DEFAULT x'', rounds TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (run_id, position)
) WITHOUT ROWID;
CREATE TABLE warning (
  run_id TEXT NOT NULL REFERENCES run(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (run_id, position)
) WITHOUT ROWID;
CREATE INDEX run_by_time ON run (started DESC, id DESC);
CREATE INDEX run_by_host ON run (host, started DESC);
CREATE TABLE session (
  id TEXT PRIMARY KEY NOT NULL,
  started TEXT NOT NULL,
  finished TEXT NOT NULL,
  saved TEXT NOT NULL,
  tool_version TEXT NOT NULL,
  ordering TEXT NOT NULL,
  seed TEXT NOT NULL,
  figure TEXT NOT NULL,
  tests TEXT NOT NULL,
  counter INTEGER NOT NULL,
  growing INTEGER NOT NULL,
  bar INTEGER NOT NULL,
  min_time_ms INTEGER NOT NULL,
  cpu TEXT NOT NULL,
  rounds INTEGER NOT NULL,
  warmup INTEGER NOT NULL,
  retries INTEGER NOT NULL,
  rounds_run INTEGER NOT NULL,
  complete INTEGER NOT NULL,
  lost_configuration INTEGER,
  lost_round INTEGER,
  lost_why TEXT
);
CREATE INDEX session_by_time ON session (started DESC, id DESC);
CREATE TABLE session_configuration (
  session_id TEXT NOT NULL REFERENCES session(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  display TEXT NOT NULL,
  build TEXT NOT NULL,
  backend TEXT NOT NULL,
  run_id TEXT NOT NULL REFERENCES run(id),
  PRIMARY KEY (session_id, position)
) WITHOUT ROWID;
CREATE INDEX session_configuration_by_run ON session_configuration (run_id);
CREATE TABLE session_warning (
  session_id TEXT NOT NULL REFERENCES session(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (session_id, position)
) WITHOUT ROWID;
PRAGMA application_id = 1685217655;


INSERT INTO run VALUES ('00000000000000f6', '2026-12-01T10:00:00Z', '2026-12-01T10:02:30Z', '2026-12-01T10:02:30Z', 0, '0.6.0', 'v5host', 'Old CPU', 2, ':0', 'The X.Org Foundation', 12101007, 1, 1024, 768, 24, 'Mutter', 'unnamed', 'Liberation Sans', 10.5, 0, 'software', 'llvmpipe (LLVM 15.0.6, 256 bits)', 'GL renderer', 'same', 1, '', 123, 'Xvfb', '1', '1', NULL, NULL, 0.5, 0.4, 0.3, 0.6, 0.5, 0.4, 5000, 5000, 8000, 0, 5, 1, 3, '', 1, 0, 1.1, 'DRI3, DRI2; driver swrast', 6, 1, X'000000000000f03f000000000000f43fd7a3703d0ad7ef3f000000000000f03f333333333333f03fae47e17a14aeef3f', '2', 1.1);
INSERT INTO test_result VALUES ('00000000000000f6', 0, 'counter.label.inttostr', 'Button1', 'Label IntToStr', 5000, 0, NULL, NULL, X'00000000000014400000000000001440000000000000184000000000000014400000000000001440', X'000000000089b3409a999999197db540333333333371b740cdcccccc0c83b440666666662677b640', 'frame-sync', X'000000002029d540000000000000f87f000000003023d640000000009067d54000000000a0e4d540', '2', X'0000000000001c40', X'000000008059bb40', X'000000005052dc40', '1,3,4,5,6');
INSERT INTO warning VALUES ('00000000000000f6', 0, '1 of 6 rounds slowed by other work on the machine, so 1 more was run');
