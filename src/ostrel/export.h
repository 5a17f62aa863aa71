// Which declarations the shared library exports: the library is built with hidden visibility,
// and OSTREL_API marks the public classes and functions.
#ifndef OSTREL_EXPORT_H
#define OSTREL_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define OSTREL_API __attribute__((visibility("default")))
#else
#define OSTREL_API
#endif

#endif
