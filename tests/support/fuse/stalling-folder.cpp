// A pass-through file system over a backing folder that stops answering while a flag file exists: every request
// then waits inside this program until the flag goes, as a network mount whose server hangs. While a second flag
// file (the first's name with "-full") exists, every write finds the disk full. Attributes and names
// are not cached by the kernel, so each call on the mount reaches this program.
//
//     tarn-stalling-folder <backing folder> <mount point> <flag file>
#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string backing;
std::string flag;

// Holds the request while the flag file exists.
std::string real(const char *path)
{
    while (::access(flag.c_str(), F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return backing + path;
}

int result(int rc)
{
    return rc < 0 ? -errno : rc;
}

void *on_init(fuse_conn_info *, fuse_config *config)
{
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

// Reads and writes bypass the kernel's cache, so that each reaches this program; a database's shared-memory index
// (SQLite's "-shm" file) alone goes through the cache: it is mapped into memory, which a file without it cannot be.
void chooseCaching(const char *path, fuse_file_info *info)
{
    const std::string name(path);
    const std::string mapped = "-shm";
    const bool index =
        name.size() >= mapped.size() && name.compare(name.size() - mapped.size(), mapped.size(), mapped) == 0;
    info->direct_io = !index;
}

int on_getattr(const char *path, struct stat *st, fuse_file_info *)
{
    return result(::lstat(real(path).c_str(), st));
}

int on_access(const char *path, int mask)
{
    return result(::access(real(path).c_str(), mask));
}

int on_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    DIR *dir = ::opendir(real(path).c_str());
    if (!dir)
        return -errno;
    while (dirent *entry = ::readdir(dir)) {
        struct stat st = {};
        st.st_ino = entry->d_ino;
        st.st_mode = mode_t(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags(0)))
            break;
    }
    ::closedir(dir);
    return 0;
}

int on_mkdir(const char *path, mode_t mode)
{
    return result(::mkdir(real(path).c_str(), mode));
}

int on_unlink(const char *path)
{
    return result(::unlink(real(path).c_str()));
}

int on_rmdir(const char *path)
{
    return result(::rmdir(real(path).c_str()));
}

int on_rename(const char *from, const char *to, unsigned int flags)
{
    return result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD, real(to).c_str(), flags));
}

int on_link(const char *from, const char *to)
{
    return result(::link(real(from).c_str(), real(to).c_str()));
}

int on_chmod(const char *path, mode_t mode, fuse_file_info *)
{
    return result(::chmod(real(path).c_str(), mode));
}

int on_truncate(const char *path, off_t size, fuse_file_info *info)
{
    return result(info ? ::ftruncate(int(info->fh), size) : ::truncate(real(path).c_str(), size));
}

int on_utimens(const char *path, const timespec times[2], fuse_file_info *)
{
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int on_create(const char *path, mode_t mode, fuse_file_info *info)
{
    const int fd = ::open(real(path).c_str(), info->flags, mode);
    if (fd < 0)
        return -errno;
    info->fh = uint64_t(fd);
    chooseCaching(path, info);
    return 0;
}

int on_open(const char *path, fuse_file_info *info)
{
    const int fd = ::open(real(path).c_str(), info->flags);
    if (fd < 0)
        return -errno;
    info->fh = uint64_t(fd);
    chooseCaching(path, info);
    return 0;
}

int on_read(const char *path, char *buffer, size_t size, off_t offset, fuse_file_info *info)
{
    real(path);
    return result(int(::pread(int(info->fh), buffer, size, offset)));
}

int on_write(const char *path, const char *buffer, size_t size, off_t offset, fuse_file_info *info)
{
    real(path);
    if (::access((flag + "-full").c_str(), F_OK) == 0)
        return -ENOSPC;
    return result(int(::pwrite(int(info->fh), buffer, size, offset)));
}

int on_statfs(const char *path, struct statvfs *st)
{
    return result(::statvfs(real(path).c_str(), st));
}

int on_release(const char *, fuse_file_info *info)
{
    ::close(int(info->fh));
    return 0;
}

int on_fsync(const char *path, int, fuse_file_info *info)
{
    real(path);
    return result(::fsync(int(info->fh)));
}

int on_fsyncdir(const char *path, int, fuse_file_info *)
{
    const int fd = ::open(real(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -errno;
    const int rc = ::fsync(fd);
    ::close(fd);
    return result(rc);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <backing folder> <mount point> <flag file>\n", argv[0]);
        return 2;
    }
    backing = argv[1];
    flag = argv[3];
    fuse_operations operations = {};
    operations.init = on_init;
    operations.getattr = on_getattr;
    operations.access = on_access;
    operations.readdir = on_readdir;
    operations.mkdir = on_mkdir;
    operations.unlink = on_unlink;
    operations.rmdir = on_rmdir;
    operations.rename = on_rename;
    operations.link = on_link;
    operations.chmod = on_chmod;
    operations.truncate = on_truncate;
    operations.utimens = on_utimens;
    operations.create = on_create;
    operations.open = on_open;
    operations.read = on_read;
    operations.write = on_write;
    operations.statfs = on_statfs;
    operations.release = on_release;
    operations.fsync = on_fsync;
    operations.fsyncdir = on_fsyncdir;
    char *arguments[] = {argv[0], argv[2], const_cast<char *>("-f"), nullptr};
    return fuse_main(3, arguments, &operations, nullptr);
}
