#include "OpenSSH/AnswerKey.h"

#include <dlfcn.h>

namespace tarn::openssh {

std::unique_ptr<AnswerKey> AnswerKey::make(const std::string &modulePath, std::string *error)
{
    // Never unloaded: the keys it makes run its code until the process ends.
    static MakeAnswerKey *const maker = [&]() -> MakeAnswerKey * {
        void *module = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            *error = ::dlerror();
            return nullptr;
        }
        auto *entry = reinterpret_cast<MakeAnswerKey *>(::dlsym(module, makeAnswerKeySymbol));
        if (!entry)
            *error = modulePath + " has no " + makeAnswerKeySymbol;
        return entry;
    }();
    if (!maker) {
        if (error->empty())
            *error = "the module " + modulePath + " could not be loaded";
        return nullptr;
    }
    return std::unique_ptr<AnswerKey>(maker(error));
}

} // namespace tarn::openssh
