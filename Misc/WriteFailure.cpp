/*
 * Maps the errno of a failed write to advice a user can act on, grouping causes that call for the
 * same action.
 */
#include "Misc/WriteFailure.h"

#include <cerrno>
#include <cstring>

namespace tarn {

QString writeFailureReason(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("the disk is full (or the user's disk quota is used up): free some space and try again");
    case EACCES:
    case EPERM:
        return QStringLiteral("there is no permission to write there: check the permissions of the file and its folder");
    case EROFS:
        return QStringLiteral("the disk is mounted read-only: choose a folder on a writable disk");
    case EIO:
        return QStringLiteral("the disk reported an error while writing: check the disk");
    // Any other errno gives strerror's text, read in the local 8-bit encoding.
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace tarn
