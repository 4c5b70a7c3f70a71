#include "OpenSSH/AnswerKey.h"

#include <dlfcn.h>

namespace tarn::openssh {

namespace {

// Room for the module's reason when a call fails.
constexpr std::size_t errorRoom = 512;

// The module's function `name`; null when it has none.
template<class Function>
Function *lookUp(void *module, const char *name)
{
    return reinterpret_cast<Function *>(::dlsym(module, name));
}

} // namespace

AnswerKey::~AnswerKey()
{
    m_functions.free(m_key);
}

std::string AnswerKey::publicKeyDer() const
{
    const unsigned char *der = nullptr;
    std::size_t size = 0;
    m_functions.publicDer(m_key, &der, &size);
    return std::string(reinterpret_cast<const char *>(der), size);
}

bool AnswerKey::open(std::string_view sealed, WipedBytes &answer, std::string *error) const
{
    // The answer is shorter than what seals it: the module opens it into a room of the sealed size.
    WipedBytes opened(sealed.size());
    std::size_t size = 0;
    char reason[errorRoom] = {};
    if (!m_functions.open(m_key, reinterpret_cast<const unsigned char *>(sealed.data()), sealed.size(), opened.data(),
                          opened.size(), &size, reason, sizeof reason)) {
        if (error)
            *error = reason;
        return false;
    }
    answer.assign(opened.data(), size);
    return true;
}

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
    auto *makeKey = lookUp<TarnAnswerKeyMake>(module, answerkey::makeSymbol);
    const Functions functions{lookUp<TarnAnswerKeyPublicDer>(module, answerkey::publicDerSymbol),
                              lookUp<TarnAnswerKeyOpen>(module, answerkey::openSymbol),
                              lookUp<TarnAnswerKeyFree>(module, answerkey::freeSymbol)};
    if (!makeKey || !functions.publicDer || !functions.open || !functions.free)
        return fail(modulePath + " lacks the functions of an answer-key module");
    char reason[errorRoom] = {};
    TarnAnswerKey *key = makeKey(reason, sizeof reason);
    if (!key)
        return fail(reason);
    return std::unique_ptr<AnswerKey>(new AnswerKey(functions, key));
}

} // namespace tarn::openssh
