// The records behind the three per-product maps of the application that the install engine
// keeps in memory: the jobs queued or running in this run, the latest verified release of each
// product, and the last failure of each product's job.
//
// These are plain values. The maps live in the application record, each behind its own lock
// (app.hpp gives the order in which those locks are taken); nothing here locks, reads the disk
// or talks to the network. None of the three maps is saved: a new run starts with all of them
// empty, so a failure shown before a restart is gone after it, and a job interrupted by the end
// of the process is restarted from the persisted queue (`State.queue`), not from here.
//
// What callers may rely on:
//   - A product has at most one `JobHandle`, from the moment its job is queued until the job's
//     runner ends. The handle owns the cancellation source of that one job; the runner holds a
//     token of it. Firing the source through the handle wakes the runner wherever it waits on
//     the token. The handle is move-only, so there is never a second owner that could fire a
//     job it no longer belongs to.
//   - `JobHandle::progress` is the newest report of the runner, updated on every report even
//     when the "progress" event is rate limited; the overview shows it as it stands.
//   - A `ResolvedRelease` has passed signature verification and the anti-rollback check when
//     it was stored; its `manifest` and `manifest_sha256` are those of its signed envelope.
//
// Map iteration order is unspecified and nothing relies on it: every list the user sees is
// ordered by the state (library order, then the installed games by slug).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/manifest/model.hpp>

#include "vestrilo/core/command_error.hpp"

namespace vestrilo::core {

// The phases a job passes through, in this order. The numeric values are part of the contract
// with the job runner: a value outside 0..4 is read as "queued" wherever it is shown.
enum class JobPhase : std::uint8_t {
    queued = 0,
    preparing = 1,
    downloading = 2,
    verifying = 3,
    installing = 4,
};

// "queued", "preparing", "downloading", "verifying", "installing"; "queued" for any other value.
[[nodiscard]] std::string_view job_phase_text(JobPhase phase) noexcept;

// One progress report. While downloading, `done` and `total` count bytes of the download;
// `total` is 0 while not yet known.
struct JobProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    JobPhase phase = JobPhase::queued;

    friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

// What the user asked of a job that has not ended yet.
enum class StopRequest : std::uint8_t { pause, cancel };

struct JobHandle {
    JobProgress progress;                // {0, 0, queued} when the job is queued
    base::runtime::CancelSource cancel;  // its token is the runner's
    std::optional<StopRequest> stop;     // none until pause or cancel is asked

    JobHandle() = default;
    JobHandle(JobHandle&&) noexcept = default;
    JobHandle& operator=(JobHandle&&) noexcept = default;
    JobHandle(const JobHandle&) = delete;
    JobHandle& operator=(const JobHandle&) = delete;
    ~JobHandle() = default;
};

// Where the latest release of a product was found.
enum class DownloadSource : std::uint8_t { api, cdn };

// A build of the API whose signed manifest passed verification and the anti-rollback check.
struct VerifiedBuild {
    std::string build_id;
    manifest::SignedManifest signed_manifest;  // exactly as received
    manifest::Manifest manifest;               // its payload, read and validated
    std::string manifest_sha256;               // 64 lower-case hex digits

    friend bool operator==(const VerifiedBuild&, const VerifiedBuild&) = default;
};

// The verified latest release of a product, as the library sync found it.
struct ResolvedRelease {
    manifest::Manifest manifest;
    std::string manifest_sha256;
    std::optional<VerifiedBuild> build;  // only for a release that came from the API
    DownloadSource source = DownloadSource::api;

    friend bool operator==(const ResolvedRelease&, const ResolvedRelease&) = default;
};

// Hashing that lets a map keyed by std::string be searched with a std::string_view, so that
// looking a slug up does not allocate.
struct SlugHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view slug) const noexcept {
        return std::hash<std::string_view>{}(slug);
    }
};

template <class T>
using SlugMap = std::unordered_map<std::string, T, SlugHash, std::equal_to<>>;

using JobsMap = SlugMap<JobHandle>;
using LatestReleases = SlugMap<ResolvedRelease>;
using JobErrors = SlugMap<CommandError>;

// The value of a map entry, or null.
template <class T>
[[nodiscard]] const T* find_slug(const SlugMap<T>& map, std::string_view slug) {
    const auto found = map.find(slug);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace vestrilo::core

// The overview writes a phase as its text and never reads one back.
template <>
struct vestrilo::base::json::Codec<vestrilo::core::JobPhase> {
    static void write(Writer& writer, vestrilo::core::JobPhase phase) {
        writer.string(vestrilo::core::job_phase_text(phase));
    }
};

template <>
struct vestrilo::base::json::Enum<vestrilo::core::DownloadSource> {
    static constexpr std::string_view name = "DownloadSource";
    static constexpr std::array variants{
        json::variant(vestrilo::core::DownloadSource::api, "api"),
        json::variant(vestrilo::core::DownloadSource::cdn, "cdn"),
    };
};

// The form of `GameView.job`: {"phase", "done", "total"}, in that order.
template <>
struct vestrilo::base::json::Record<vestrilo::core::JobProgress> {
    using T = vestrilo::core::JobProgress;
    static constexpr std::string_view name = "JobProgress";
    static constexpr auto fields =
        std::make_tuple(json::field("phase", &T::phase), json::field("done", &T::done),
                        json::field("total", &T::total));
};
