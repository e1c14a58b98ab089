#include "platform/fileReplace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The file a save replaces: a symbolic link's target, so the link stays a link.
std::string SaveTarget(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(name.c_str(), resolved))
            return resolved;
    }
    return name;
}

// Creates a new file beside target, named after it and hidden; the open applies the umask
// as a plain create would.
int CreateBeside(const std::string& target, std::string& tempName) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    // Short enough that the suffix never pushes a valid name past the length limit.
    const std::string base = (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        tempName =
            dir + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

FileReplacer::~FileReplacer() {
    Discard();
}

void FileReplacer::Discard() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!tempName.empty())
        ::unlink(tempName.c_str());
    tempName.clear();
}

bool FileReplacer::Open(const std::string& name) {
    Discard();
    failed = true;
    error = ENOENT;
    if (name.empty())
        return false;
    target = SaveTarget(name);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        error = EISDIR;
        return false;
    }
    if (exists && ::access(target.c_str(), W_OK) != 0) {
        error = errno;
        return false;
    }
    fd = CreateBeside(target, tempName);
    if (fd < 0) {
        error = errno;
        tempName.clear();
        return false;
    }
    error = 0;
    if (exists)
        (void)::fchmod(fd, old.st_mode & 07777);
    failed = false;
    return true;
}

bool FileReplacer::Write(std::string_view bytes) {
    size_t done = 0;
    while (!failed && done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            failed = true;
            error = put < 0 ? errno : ENOSPC;
        } else
            done += size_t(put);
    }
    return !failed;
}

bool FileReplacer::Commit() {
    if (failed || fd < 0) {
        Discard();
        return false;
    }
    // EINVAL: a file system that has nothing to sync.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    if (!synced)
        error = errno;
    const int f = fd;
    fd = -1;
    // The close of a written file can report a write the kernel deferred.
    const bool closed = ::close(f) == 0;
    if (!closed && synced)
        error = errno;
    if (!(closed && synced) || ::rename(tempName.c_str(), target.c_str()) != 0) {
        if (error == 0)
            error = errno;
        Discard();
        failed = true;
        return false;
    }
    tempName.clear();
    return true;
}

bool ReplaceFile(const std::string& name, std::string_view bytes) {
    FileReplacer file;
    return file.Open(name) && file.Write(bytes) && file.Commit();
}

std::string SaveErrorReason(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return "書き込みが許可されていません。";
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return "ディスクの空き容量が足りません。";
    case ENOENT:
    case ENOTDIR:
        return "保存先のフォルダがありません。";
    case EISDIR:
        return "フォルダと同じ名前では保存できません。";
    default:
        return std::string();
    }
}

} // namespace platform
