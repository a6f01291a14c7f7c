// The install of one verified build into a game folder: a first install, an update and a
// repair are the same call; only what the folder already holds differs. docs/install.md walks
// through it.
//
// The new version is assembled in ".staging" next to the live "app". ".staging.json" names the
// envelope being staged, so that the next attempt for the same build resumes what is there and
// one for another build starts ".staging" afresh (keeping ".cache"). Files the installed
// manifest already has with the same path and digest are taken over from "app" by a hard link
// (a copy where no link can be made); the rest comes from the content objects in ".cache",
// downloaded once per digest. Every staged file is then hashed against the manifest; a file
// that does not match is deleted and fetched again, for at most three rounds. A fully verified
// staging is announced by "ready.json" and made live by `switch_version` (install.hpp).
//
// Nothing is undone on failure: what a failed call leaves on disk (".staging.json", staged
// files, objects and their ".part" files) is what the next call resumes from. Only a file that
// failed its hash is deleted.
//
// The call blocks its thread (the job runner's) for the file work; the hashing runs on the
// blocking pool, one file at a time, the caller waiting for each. The job's cancel token is
// looked at before every round and every file hashed, and the downloads watch it themselves.
// Logs one WARN per mismatching file (target "vestrilo_launcher_core::install").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <vestrilo/base/runtime_blocking_pool.hpp>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/game_folder.hpp"
#include "vestrilo/core/job_context.hpp"
#include "vestrilo/core/jobs.hpp"

namespace vestrilo::core {

// What a successful install reports (the job runner's telemetry reads it).
struct InstallOutcome {
    std::string version;              // the installed build's version
    std::optional<std::string> from;  // the version installed before, none for a first install
    std::uint64_t files_bytes = 0;    // sum of every file's size, shared content counted per file
    std::uint64_t fetched_bytes = 0;  // per downloading round, the distinct objects' sizes
    std::uint64_t net_bytes = 0;      // bytes actually received from the network

    friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

// The reserve kept free beyond the bytes still to download.
inline constexpr std::uint64_t kInstallSpaceReserve = std::uint64_t{64} << 20;

// Installs `build` into `folder`. Progress goes to `context.progress`: "preparing" 0 of 0 once;
// "downloading" from the downloads; per round "installing" 0 of N files, then every 64th file
// placed; "verifying" after each file hashed, in bytes. `blocking` runs the hashing; `machine`
// answers the free-space and running-process questions.
// Errors, each leaving the folder for the next attempt:
//   `Io` {folder}                          the folder could not be created
//   recover_game_dir's, read_installed_manifest's errors
//   `Io` "cancellazione di {.staging}", write_atomic's   another build's staging not replaced
//   `Io` "cartella della versione nuova", "cartella dei download"
//   `Verification` "i file scaricati non corrispondono al manifest"   three rounds, mismatches
//   `Cancelled`                            the job's token fired
//   `Verification` from checked_game_path  a manifest path that may not be joined
//   `NoSpace` {needed, available}          free space below the missing bytes plus the reserve
//   download_objects' errors (a `NotFound` makes the runner ask for the build again)
//   `Running`                              the game, or another process in "app", runs
//   `Io` "cartella di {}", "creazione di {}", "copia di {}", {path}   assembling failed
//   `Verification` "file mancante dopo il download: {}"   an object absent or of another size
//   `Verification` {the pool's text}       the hashing work failed on the pool
//   write_atomic's errors for "ready.json"; switch_version's (`Running` leaves it staged)
[[nodiscard]] Result<InstallOutcome> install_build(const JobContext& context,
                                                   const std::filesystem::path& folder,
                                                   const VerifiedBuild& build,
                                                   base::runtime::BlockingPool& blocking,
                                                   const MachineProbe& machine = system_machine());

}  // namespace vestrilo::core
