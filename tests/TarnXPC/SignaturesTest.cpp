// The Qt-side method tables against the signatures declared without Qt: every interface, every entry, in order.

#include "TarnXPC/Protocols.h"
#include "TarnXPC/Signatures.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::xpc;

namespace {

// Compares a Qt parameter list with a wire signature position by position, checking only each
// entry's kind and optional flag. Lists of different lengths never match, and two empty lists do.
bool sameParameters(const QList<ipc::Parameter> &table, std::span<const ipc::wire::ParameterSignature> signature)
{
    // The size check comes first, so the loop below never indexes past the end of the shorter
    // list.
    if (std::size_t(table.size()) != signature.size())
        return false;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        if (table[qsizetype(i)].kind != signature[i].kind || table[qsizetype(i)].optional != signature[i].optional)
            return false;
    }
    return true;
}

// Builds the QString from the view's explicit size, so the view does not need a terminating null.
QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

TEST(TarnXPCSignatures, EveryTableIsItsSignature)
{
    // Each Qt interface is paired with its Qt-free signature, and only the pairs listed here are
    // checked, so a new protocol needs its own pair.
    const std::pair<const ipc::Interface *, const ipc::wire::InterfaceSignature *> interfaces[] = {
        {&TarnHelperServiceProtocol::interface(), &signatures::TarnHelperServiceProtocol::interface},
        {&TarnHelperClientProtocol::interface(), &signatures::TarnHelperClientProtocol::interface},
        {&OpenSSHClientProtocol::interface(), &signatures::OpenSSHClientProtocol::interface},
        {&TermioClientProtocol::interface(), &signatures::TermioClientProtocol::interface},
        {&OpenSSHServiceProtocol::interface(), &signatures::OpenSSHServiceProtocol::interface},
        {&SSHServiceProtocol::interface(), &signatures::SSHServiceProtocol::interface},
        {&SFTPServiceProtocol::interface(), &signatures::SFTPServiceProtocol::interface},
        {&SSHResponding::interface(), &signatures::SSHResponding::interface},
        {&SFTPResponding::interface(), &signatures::SFTPResponding::interface},
    };
    for (const auto &[table, signature] : interfaces) {
        const QString name = table->name();
        EXPECT_EQ(name, text(signature->name));
        // ASSERT rather than EXPECT, because with unequal counts the loop below would index past
        // the end of the table's methods.
        ASSERT_EQ(std::size_t(table->ownMethods().size()), signature->methods.size()) << qPrintable(name);
        for (std::size_t i = 0; i < signature->methods.size(); ++i) {
            // Methods are matched by index, so the table has to list its own methods in the
            // signature's order, not just the same set.
            const ipc::Method &m = table->ownMethods()[qsizetype(i)];
            const ipc::wire::MethodSignature &s = *signature->methods[i];
            EXPECT_EQ(m.selector, text(s.selector)) << qPrintable(name) << ' ' << i;
            EXPECT_TRUE(sameParameters(m.arguments, s.arguments)) << qPrintable(m.selector);
            EXPECT_EQ(m.hasReply, s.hasReply) << qPrintable(m.selector);
            EXPECT_TRUE(sameParameters(m.reply, s.reply)) << qPrintable(m.selector);
        }
        // The adopted interfaces are the same, so a selector resolves to the same entry on both sides.
        for (const ipc::wire::InterfaceSignature *parent : signature->adopted) {
            for (const ipc::wire::MethodSignature *s : parent->methods) {
                // Lookup on the signature must return the parent's very entry, compared as a
                // pointer, for each method of an adopted interface.
                EXPECT_EQ(signature->find(s->selector), s);
                // ASSERT so that the next line never dereferences a null method.
                ASSERT_NE(table->method(text(s->selector)), nullptr) << qPrintable(name);
                EXPECT_EQ(table->method(text(s->selector))->selector, text(s->selector));
            }
        }
    }
    // find on SSHServiceProtocol returns OpenSSHServiceProtocol's own terminate entry, and a
    // selector the interface does not have gives nullptr.
    EXPECT_EQ(signatures::SSHServiceProtocol::interface.find("terminate"),
              &signatures::OpenSSHServiceProtocol::terminate);
    EXPECT_EQ(signatures::SSHResponding::interface.find("launchSSH"), nullptr);
}
