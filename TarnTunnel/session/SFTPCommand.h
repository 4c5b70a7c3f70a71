#pragma once

#include <QtGlobal>

#include <optional>

namespace tarn {

// The commands of an sftp run, numbered as reportFinalizeWithCommand:result: carries them.
enum class SFTPCommand : qint64 {
    I_CHDIR = 1,
    I_CHGRP,
    I_CHMOD,
    I_CHOWN,
    I_DF,
    I_GET,
    I_HELP,
    I_LCHDIR,
    I_LINK,
    I_LLS,
    I_LMKDIR,
    I_LPWD,
    I_LS,
    I_LUMASK,
    I_MKDIR,
    I_PUT,
    I_PWD,
    I_QUIT,
    I_REGET,
    I_RENAME,
    I_REPUT,
    I_RM,
    I_RMDIR,
    I_SHELL,
    I_SYMLINK,
    I_VERSION,
    I_PROGRESS,
};

// The command of a reported number; nothing outside 1 to 27.
constexpr std::optional<SFTPCommand> sftpCommand(qint64 raw)
{
    if (raw < qint64(SFTPCommand::I_CHDIR) || raw > qint64(SFTPCommand::I_PROGRESS))
        return std::nullopt;
    return SFTPCommand(raw);
}

// Whether the command moves a file's contents.
constexpr bool isTransfer(SFTPCommand command)
{
    return command == SFTPCommand::I_GET || command == SFTPCommand::I_PUT || command == SFTPCommand::I_REGET
        || command == SFTPCommand::I_REPUT;
}

} // namespace tarn
