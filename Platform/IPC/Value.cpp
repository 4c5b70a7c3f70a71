/*
 * Gives a kind's name as a QString, read as Latin-1.
 */
#include "Platform/IPC/Value.h"

namespace tarn::ipc {

QString kindName(Kind kind)
{
    return QLatin1String(kindText(kind));
}

} // namespace tarn::ipc
