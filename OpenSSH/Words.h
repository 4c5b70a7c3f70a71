#pragma once

#include "Misc/PlainStrings.h"
#include "OpenSSH/SshArguments.h"

#include <QStringList>

// The argument words of a run between Qt's lists and the plain ones the argument reading takes.
namespace tarn::openssh {

inline Words toWords(const QStringList &list)
{
    return toStdStrings(list);
}

inline QStringList toStringList(const Words &words)
{
    return toQStringList(words);
}

} // namespace tarn::openssh
