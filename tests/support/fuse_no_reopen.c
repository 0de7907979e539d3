// SPDX-License-Identifier: GPL-3.0-or-later
// A FUSE file system for the tests that behaves as gvfs does with an SMB share: a new file can be
// made and written through the descriptor that made it, but an existing file cannot be opened for
// writing again (EOPNOTSUPP), so SQLite falls back to read-only there. It passes everything else
// through to a backing folder.
//
//     fuse_no_reopen BACKING MOUNTPOINT [--watch=FD] [fuse options]
//
// It returns once the mount stands (libfuse daemonizes after mounting); fusermount3 -u ends it.
// With --watch, FD is the read end of a pipe whose write end the test holds: when the test ends in
// any way, the pipe reads its end and the mount goes. Every other inherited descriptor is closed
// first, so that the daemon holds nothing of its caller's (a lock taken with flock(1), a pipe).

#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

static int backing = -1; // the backing folder, opened before the mount
static int watch = -1;   // the test's pipe, or -1
static const char* mountpoint;

// Waits for the test's end, then takes the mount away; the daemon ends with it.
static void* watcher(void* arg) {
    (void)arg;
    char c;
    while (read(watch, &c, 1) != 0 && errno == EINTR)
        ;
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("fusermount3", "fusermount3", "-u", "-z", mountpoint, (char*)NULL);
        _exit(127);
    }
    return NULL;
}

// Paths come as "/name"; relative to the backing folder they are "name" ("." for the root).
static const char* rel(const char* path) {
    while (*path == '/')
        ++path;
    return *path ? path : ".";
}

static int nr_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    if (fi)
        return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
    return fstatat(backing, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int nr_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags) {
    (void)off;
    (void)fi;
    (void)flags;
    const int fd = openat(backing, rel(path), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return -errno;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -errno;
    }
    struct dirent* e;
    while ((e = readdir(d)) != NULL)
        fill(buf, e->d_name, NULL, 0, 0);
    closedir(d);
    return 0;
}

static int nr_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    const int fd = openat(backing, rel(path), fi->flags | O_CREAT, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int nr_open(const char* path, struct fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY)
        return -EOPNOTSUPP; // the one difference
    const int fd = openat(backing, rel(path), fi->flags);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int nr_read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
    (void)path;
    const ssize_t n = pread((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int nr_write(const char* path, const char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
    (void)path;
    const ssize_t n = pwrite((int)fi->fh, buf, size, off);
    return n < 0 ? -errno : (int)n;
}

static int nr_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int nr_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    return (datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) == 0 ? 0 : -errno;
}

static int nr_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (fi)
        return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
    (void)path;
    return -EOPNOTSUPP; // truncating by name would open the file for writing
}

static int nr_unlink(const char* path) {
    return unlinkat(backing, rel(path), 0) == 0 ? 0 : -errno;
}

static int nr_mkdir(const char* path, mode_t mode) {
    return mkdirat(backing, rel(path), mode) == 0 ? 0 : -errno;
}

static int nr_rmdir(const char* path) {
    return unlinkat(backing, rel(path), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

static int nr_rename(const char* from, const char* to, unsigned int flags) {
    return renameat2(backing, rel(from), backing, rel(to), flags) == 0 ? 0 : -errno;
}

static int nr_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (fi)
        return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
    return fchmodat(backing, rel(path), mode, 0) == 0 ? 0 : -errno;
}

static int nr_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    if (fi)
        return fchown((int)fi->fh, uid, gid) == 0 ? 0 : -errno;
    return fchownat(backing, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int nr_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    if (fi)
        return futimens((int)fi->fh, tv) == 0 ? 0 : -errno;
    return utimensat(backing, rel(path), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int nr_statfs(const char* path, struct statvfs* st) {
    (void)path;
    return fstatvfs(backing, st) == 0 ? 0 : -errno;
}

static void* nr_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->use_ino = 0;
    cfg->direct_io = 1;    // no page cache: every write reaches the backing file at once
    cfg->attr_timeout = 0; // the tests look at the backing folder beside the mount
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    pthread_t t;
    if (watch >= 0 && pthread_create(&t, NULL, watcher, NULL) == 0)
        pthread_detach(t);
    return NULL;
}

static const struct fuse_operations ops = {
    .getattr = nr_getattr,
    .mkdir = nr_mkdir,
    .unlink = nr_unlink,
    .rmdir = nr_rmdir,
    .rename = nr_rename,
    .chmod = nr_chmod,
    .chown = nr_chown,
    .truncate = nr_truncate,
    .open = nr_open,
    .read = nr_read,
    .write = nr_write,
    .statfs = nr_statfs,
    .release = nr_release,
    .fsync = nr_fsync,
    .readdir = nr_readdir,
    .init = nr_init,
    .create = nr_create,
    .utimens = nr_utimens,
};

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s BACKING MOUNTPOINT [fuse options]\n", argv[0]);
        return 2;
    }
    int skip = 0;
    if (argc > 3 && strncmp(argv[3], "--watch=", 8) == 0) {
        watch = atoi(argv[3] + 8);
        skip = 1;
    }
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != watch)
            close(fd);
    mountpoint = argv[2];
    backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        perror(argv[1]);
        return 1;
    }
    // fuse_main sees: program, mountpoint, the options that follow.
    if (skip) {
        for (int i = 3; i + 1 < argc; ++i)
            argv[i] = argv[i + 1];
        --argc;
    }
    argv[1] = argv[0];
    return fuse_main(argc - 1, argv + 1, &ops, NULL);
}
