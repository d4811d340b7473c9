// Loading one build of the shared library beside others, for the bench
// programs that alternate two builds in one process (POSIX dlopen).
#ifndef EXTRASEG_BENCH_LIBRARY_BUILD_H
#define EXTRASEG_BENCH_LIBRARY_BUILD_H

#include <dlfcn.h>

#include <cstdio>

// Opens the build at `path`; null, with the reason on stderr after
// `program`'s name, when it cannot. Deep binding where there is one: the
// build's calls among its own exported functions go to its own code, not
// to a copy the program is linked with or loaded before (a build whose
// collecting callback called AddSegmentPath through the symbol table once
// timed the other build's).
inline void *OpenLibraryBuild(const char *path, const char *program) {
    int flags = RTLD_NOW | RTLD_LOCAL;
#ifdef RTLD_DEEPBIND
    flags |= RTLD_DEEPBIND;
#endif
    void *library = dlopen(path, flags);
    if (library == nullptr) std::fprintf(stderr, "%s: %s\n", program, dlerror());
    return library;
}

// Sets `operation` to the build's function `name`; false when it has none.
template <typename F>
bool FindOperation(void *library, F &operation, const char *name) {
    operation = reinterpret_cast<F>(dlsym(library, name));
    return operation != nullptr;
}

#endif
