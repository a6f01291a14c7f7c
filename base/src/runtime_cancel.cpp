
#include <exception>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_cancel.hpp>

#include "runtime_log.hpp"

namespace vestrilo::base::runtime {

CancelCallback CancelToken::on_cancel(UniqueFunction<void()> fn) const {
    return CancelCallback(*this, std::move(fn));
}

CancelCallback::CancelCallback(const CancelToken& token, UniqueFunction<void()> fn) {
    // A token that can never fire would only cost an allocation to register with.
    if (!fn || !token.can_be_cancelled()) return;
    registration_ =
        std::make_unique<std::stop_callback<Guarded>>(token.stop_token(), Guarded{std::move(fn)});
}

void CancelCallback::Guarded::operator()() noexcept {
    try {
        fn();
    } catch (const std::exception& e) {
        log::error(detail::kLogTarget, "runtime: richiamo di annullamento fallito",
                   {log::field("error", e.what())});
    } catch (...) {
        log::error(detail::kLogTarget, "runtime: richiamo di annullamento fallito",
                   {log::field("error", "eccezione non standard")});
    }
}

CancelSource CancelSource::child_of(const CancelToken& parent) {
    CancelSource child;
    if (parent.can_be_cancelled()) {
        // Runs Forward at once when the parent has already fired, so the child is born
        // cancelled and nobody has to check the parent separately.
        child.parent_link_ = std::make_unique<std::stop_callback<Forward>>(parent.stop_token(),
                                                                           Forward{child.source_});
    }
    return child;
}

}  // namespace vestrilo::base::runtime
