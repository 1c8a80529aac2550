-- A results store as the third schema version (user_version 3) wrote it:
-- one run of one host under a compositing manager, with painted samples (a
-- late run among them) and the DRI, made before the samples of rounds left
-- out as disturbed and the rounds' factors were kept. The schema is what the
-- third version's steps make (columns added by a step sit at the end of
-- their table). The migration test opens a copy made from this and expects
-- it brought up to date with its samples as they were.
PRAGMA user_version = 3;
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
, tests INTEGER NOT NULL DEFAULT 0, problems INTEGER NOT NULL DEFAULT 0, summary_us REAL, dri TEXT NOT NULL DEFAULT '');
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
  us BLOB NOT NULL, painted_method TEXT NOT NULL DEFAULT 'none', painted BLOB NOT NULL DEFAULT x'',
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
PRAGMA application_id = 1685217655;

INSERT INTO run VALUES ('00000000000000d4', '2026-10-01T10:00:00Z', '2026-10-01T10:02:00Z', '2026-10-01T10:02:00Z', 0, '0.4.0', 'v3host', 'Old CPU', 2, ':0', 'The X.Org Foundation', 12101007, 0, 1024, 768, 24, 'Mutter', 'unnamed', 'Liberation Sans', 10.5, 0, 'software', 'llvmpipe (LLVM 15.0.6, 256 bits)', 'GL renderer', 'same', 1, '', 123, 'Xvfb', '1', '1', NULL, NULL, 0.5, 0.4, 0.3, 0.6, 0.5, 0.4, 5000, 5000, 8000, 0, 5, 1, 3, '', 1, 0, 1.1, 'DRI3, DRI2; driver swrast');
INSERT INTO test_result VALUES ('00000000000000d4', 0, 'counter.label.inttostr', 'Button1', 'Label IntToStr', 5000, 0, NULL, NULL, X'00000000000014400000000000001440000000000000184000000000000014400000000000001440', X'000000000089b3409a999999197db540333333333371b740cdcccccc0c83b440666666662677b640', 'frame-sync', X'000000002029d540000000000000f87f000000003023d640000000009067d54000000000a0e4d540');
INSERT INTO warning VALUES ('00000000000000d4', 0, 'a compositing manager runs (unnamed): the window reaches the screen through it, which adds its own cost and delay');
