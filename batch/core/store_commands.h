// The commands that work on the results store: history, export, import and
// report. None needs a display.
#pragma once

#include <ostream>
#include <string>

#include "baseline.h"
#include "options.h"

namespace batch {

// This machine's name as a run records it.
std::string ThisHost();

// The store the settings name: --store, else the default.
std::string StorePath(const Settings& settings);

// The one-line refusal when --output or --chart names the store or a file
// SQLite keeps beside it, which writing there would destroy; empty when
// neither does.
std::string OutputOverStore(const Settings& settings);

// Runs settings.command (not Command::Run); returns the exit status. The
// results go to `out` (or --output); one line per problem to `err`.
int RunStoreCommand(const Settings& settings, const std::string& version, std::ostream& out, std::ostream& err);

// Whether --compare OLD names a stored run rather than a file: no such file
// exists and OLD is last, previous or 4 to 16 hex digits.
bool NamesStoredRun(const std::string& reference);

// A stored run read the way --compare reads a JSON file. Throws StoreError.
baseline::Baseline StoredBaseline(const Settings& settings, const std::string& reference, std::string* id = nullptr);

}  // namespace batch
