// xattr: removes an extended attribute from files, as the platform's
// /usr/bin/xattr does, for the programs that run that tool by its path.
//
//   xattr -d [-r] <name> <path>...
//
// -d deletes the attribute named <name>; -r goes through folders, every entry
// below them included. Symbolic links are never followed: a link's own
// attributes are touched, never its target's. A file without the attribute is
// fine. A name without a Linux namespace ("com.apple.quarantine") is the
// user-namespace attribute of that name ("user.com.apple.quarantine"), where
// such attributes live on Linux.
//
// Exits 0 when every file is without the attribute afterwards, 1 when some file
// could not be changed or read (each reported on standard error, the others
// still done), 2 for a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

std::string attributeName;
bool failed = false;

std::string linuxAttributeName(const std::string& name) {
    for (const char* space : {"user.", "trusted.", "security.", "system."}) {
        if (name.rfind(space, 0) == 0)
            return name;
    }
    return "user." + name;
}

void report(const char* path, int error) {
    std::fprintf(stderr, "xattr: %s: %s\n", path, std::strerror(error));
    failed = true;
}

bool isLink(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

void removeFrom(const char* path) {
    if (lremovexattr(path, attributeName.c_str()) == 0)
        return;
    int error = errno;
    // Absent, or a file system or link that cannot hold such an attribute at all
    // (Linux keeps user attributes off symbolic links): nothing to remove.
    if (error == ENODATA || error == ENOTSUP || (error == EPERM && isLink(path)))
        return;
    report(path, error);
}

int visit(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DNR || type == FTW_NS) {
        // The entry itself may still be changed; what is below it cannot be reached.
        removeFrom(path);
        report(path, EACCES);
        return 0;
    }
    removeFrom(path);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: xattr -d [-r] <name> <path>...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool remove = false;
    bool recursive = false;
    int option;
    while ((option = getopt(argc, argv, "dr")) != -1) {
        switch (option) {
        case 'd':
            remove = true;
            break;
        case 'r':
            recursive = true;
            break;
        default:
            return usage();
        }
    }
    if (!remove || argc - optind < 2)
        return usage();
    attributeName = linuxAttributeName(argv[optind]);
    for (int index = optind + 1; index < argc; ++index) {
        const char* path = argv[index];
        struct stat info;
        if (lstat(path, &info) != 0) {
            report(path, errno);
            continue;
        }
        if (!recursive || !S_ISDIR(info.st_mode)) {
            removeFrom(path);
            continue;
        }
        if (nftw(path, visit, 32, FTW_PHYS) != 0)
            report(path, errno);
    }
    return failed ? 1 : 0;
}
