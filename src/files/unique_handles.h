#pragma once
// Owners of raw POSIX handles: a descriptor and an open folder listing, closed exactly once
// on every path out of the scope that holds them.
#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>

#include <utility>

namespace kelvarin {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now and returns close's result (0 when there was nothing to close).
    int close()
    {
        const int fd = std::exchange(fd_, -1);
        return fd >= 0 ? ::close(fd) : 0;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

class UniqueDir {
public:
    UniqueDir() = default;
    explicit UniqueDir(DIR *dir) : dir_(dir) {}
    UniqueDir(const UniqueDir &) = delete;
    UniqueDir &operator=(const UniqueDir &) = delete;
    UniqueDir(UniqueDir &&other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    UniqueDir &operator=(UniqueDir &&other) noexcept
    {
        if (this != &other) {
            reset();
            dir_ = std::exchange(other.dir_, nullptr);
        }
        return *this;
    }
    ~UniqueDir() { reset(); }

    DIR *get() const { return dir_; }
    explicit operator bool() const { return dir_ != nullptr; }
    void reset()
    {
        if (dir_)
            ::closedir(std::exchange(dir_, nullptr));
    }

private:
    DIR *dir_ = nullptr;
};

}  // namespace kelvarin
#endif
