/*
 * Decides when local saves go to the cloud and when the cloud copy comes back. Both entry points
 * start from a fresh scan and compare it with Allineato, which pairs a cloud hash with a local
 * fingerprint. send_saves then packs and uploads, while reconcile_before_launch restores, reports
 * a conflict or does nothing.
 */
#include "vestrilo/core/saves_sync.hpp"

#include <exception>
#include <utility>

#include <vestrilo/base/runtime_blocking_pool.hpp>

#include "vestrilo/core/saves_archive.hpp"

namespace vestrilo::core {

namespace {

Error failed_worker(const std::exception& failure) {
    return Error::salvataggi(std::string("salvataggi: ") + failure.what());
}

Result<std::string> pack_on_pool(base::runtime::BlockingPool& pool, LocalSaves saves) {
    try {
        return pool.run(
            [saves = std::move(saves)]() mutable { return write_save_archive(std::move(saves)); });
    } catch (const std::exception& failure) {
        return fail(failed_worker(failure));
    }
}

// A 409 or 507 body: JSON when it reads as JSON, else null.
base::json::Value lenient_body(http::Response& reply) {
    // A body that can't be read or parsed becomes null instead of an error, leaving the status to
    // steer the outcome.
    auto text = reply.read_to_end();
    if (!text) return {};
    auto value = base::json::read_value(std::string_view(*text));
    return value ? std::move(*value) : base::json::Value();
}

Result<UploadOutcome> read_upload_reply(http::Response reply, std::string impronta) {
    const auto status = reply.status();
    // 409 and 507 are outcomes for the caller rather than errors, so they are handled before
    // check_response consumes the reply.
    if (status == 409) {
        auto cloud = save_from_reply(status, lenient_body(reply));
        if (!cloud) return fail(std::move(cloud.error()));
        return UploadConflict{std::move(*cloud)};
    }
    if (status == 507) {
        const auto body = lenient_body(reply);
        // Kept unless the body is an object with a string "message".
        std::string message = "spazio finito";
        if (body.is_object()) {
            if (const auto found = body.find("message"); found != body.end() && found->is_string())
                message = found->get<std::string>();
        }
        return UploadFull{std::move(message)};
    }
    auto passed = check_response(std::move(reply));
    if (!passed) return fail(std::move(passed.error()));
    auto text = passed->read_to_end();
    if (!text) return fail(std::move(text.error()));
    auto value = base::json::read_value(std::string_view(*text));
    if (!value) return fail(Error::offline(value.error().text()));
    auto stored = save_from_reply(status, *value);
    if (!stored) return fail(std::move(stored.error()));
    // The fingerprint comes from the scan taken before packing, so it is paired here with the hash
    // of the stored save.
    return UploadStored{std::move(stored->sha256), std::move(impronta)};
}

}  // namespace

Result<UploadOutcome> send_saves(const SaveContext& context, std::string_view token,
                                 const std::optional<std::string>& parent,
                                 const std::optional<std::string>& version,
                                 const std::optional<Allineato>& aligned) {
    auto scan = scan_local_saves(context.blocking, context.location.dir, context.location.saves);
    if (!scan) return fail(std::move(scan.error()));
    // An empty or missing save folder uploads nothing, so it can't replace the cloud copy.
    if (scan->files.empty()) return UploadNothing{};

    std::string sent_parent;
    // An explicit parent wins over the aligned record and also skips the unchanged check, so the
    // upload goes ahead even with identical files.
    if (parent) {
        sent_parent = *parent;
    } else if (aligned) {
        if (aligned->impronta == scan->impronta) return UploadNothing{};
        sent_parent = aligned->cloud;
    }

    // Count and fingerprint are taken out now, because packing consumes the scan.
    const auto files = static_cast<std::uint32_t>(scan->files.size());
    std::string impronta = scan->impronta;
    auto archive = pack_on_pool(context.blocking, std::move(*scan));
    if (!archive) return fail(std::move(archive.error()));

    const SaveUpload upload{std::move(sent_parent), std::string(context.platform), files, version};
    auto reply = put_save(context.api, token, context.slug, upload, std::move(*archive));
    if (!reply) return fail(std::move(reply.error()));
    return read_upload_reply(std::move(*reply), std::move(impronta));
}

Result<SaveCheckOutcome> reconcile_before_launch(const SaveContext& context, std::string_view token,
                                                 const std::optional<Allineato>& aligned) {
    auto cloud = fetch_cloud_save(context.api, token, context.slug);
    if (!cloud) return fail(std::move(cloud.error()));
    auto local = scan_local_saves(context.blocking, context.location.dir, context.location.saves);
    if (!local) return fail(std::move(local.error()));

    // Checked after the local scan, so a scan failure is reported even when the cloud holds no
    // save.
    if (!*cloud) return CheckNothing{};
    const SaveMeta& current = **cloud;
    // The cloud hasn't moved since the last alignment. Local changes, if there are some, are left
    // alone here.
    if (aligned && aligned->cloud == current.sha256) return CheckNothing{};
    // Say the record holds cloud A and fingerprint X, and the cloud now has B. Local X or an empty
    // folder leads to a restore; local Y is a conflict. Without a record, existing local files
    // always conflict, since nothing shows they are unchanged.
    const bool local_unchanged =
        local->files.empty() || (aligned && local->impronta == aligned->impronta);
    if (!local_unchanged) return CheckConflict{current};

    // Asks for the very hash compared above, and returns it with the fingerprint of the restored
    // files as the new pair.
    auto restored = download_save_slot(context, token, current.sha256, 0);
    if (!restored) return fail(std::move(restored.error()));
    return CheckRestored{current.sha256, std::move(restored->impronta)};
}

}  // namespace vestrilo::core
