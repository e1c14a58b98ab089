#pragma once
// Replacing a file safely: the new content goes to a temporary file beside it, which is renamed
// over it only once every byte is written and synced, so a failed save leaves an earlier file
// as it was. Names are the file system's bytes (QFile::encodeName).
#include <string>
#include <string_view>

namespace platform {

class FileReplacer {
public:
    FileReplacer() = default;
    ~FileReplacer(); // removes the temporary file unless Commit succeeded
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;

    // Creates the temporary file. False when it cannot be created, or when name is a directory
    // or an existing file we may not write (a rename would replace that, a plain create not).
    // A symbolic link's target is what gets replaced, so the link stays a link.
    bool Open(const std::string& name);
    // False once any write has failed; later writes then do nothing.
    bool Write(std::string_view bytes);
    // Syncs, closes and renames over the target; false (the target untouched) on any failure.
    bool Commit();
    // The errno of the first failure, 0 before any.
    int Error() const { return error; }

private:
    void Discard();

    int fd = -1;
    bool failed = false;
    int error = 0;
    std::string target, tempName;
};

// The whole content at once.
bool ReplaceFile(const std::string& name, std::string_view bytes);

// A short Japanese reason for a failed save's errno, empty when there is none worth telling.
std::string SaveErrorReason(int error);

} // namespace platform
