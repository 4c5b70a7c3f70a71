#include "OpenSSH/AnswerKey.h"

#include <dlfcn.h>

namespace tarn::openssh {

std::unique_ptr<AnswerKey> AnswerKey::make(const std::string &modulePath, std::string *error)
{
    const auto fail = [error](std::string reason) -> std::unique_ptr<AnswerKey> {
        if (error)
            *error = std::move(reason);
        return nullptr;
    };
    // Never unloaded: the keys it makes run its code until the process ends. Loading it again only finds it.
    void *module = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *reason = ::dlerror();
        return fail(reason ? reason : "the module " + modulePath + " could not be loaded");
    }
    auto *maker = reinterpret_cast<MakeAnswerKey *>(::dlsym(module, makeAnswerKeySymbol));
    if (!maker)
        return fail(modulePath + " has no " + makeAnswerKeySymbol);
    std::string reason;
    std::unique_ptr<AnswerKey> key(maker(&reason));
    if (!key)
        return fail(reason);
    return key;
}

} // namespace tarn::openssh
