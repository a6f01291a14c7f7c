#include "vestrilo/core/atomic_file.hpp"

#include <string>

namespace vestrilo::core {

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    auto replaced = base::files::replace_file(target, bytes, kLocalFilePolicy);
    if (replaced) return {};
    const auto& failure = replaced.error();
    using Step = base::files::AtomicFailure::Step;
    std::string context;
    switch (failure.step) {
        case Step::folder:
            context = "cartella " + failure.path.string();
            break;
        case Step::temporary:
        case Step::rename:
            context = failure.path.string();
            break;
        case Step::write:
            context = "scrittura";
            break;
    }
    return fail(Error::io(std::move(context), IoFailure{failure.code, {}}));
}

}  // namespace vestrilo::core
