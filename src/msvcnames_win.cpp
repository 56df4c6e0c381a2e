// The entry points under the names that a host built with Visual C++ links
// to, for the DLL built with GCC, 32-bit and 64-bit. The virtual operations
// need no names: such a host calls them through the table, whose layout the
// header makes the same for both compilers.
//
// Each name is a small function with its calling convention written out,
// rather than a bare second name for the GCC symbol, because the two ABIs
// differ where the names meet: Visual C++'s constructors return the object's
// address, GCC's nothing. On 32-bit x86 members are __thiscall in both (the
// object in ECX, arguments on the stack, popped by the callee), the static
// factory __cdecl. x86-64 has one convention for every function (the object
// in RCX as the first argument), which both compilers follow. Those that
// only forward compile to a jump.
//
// tandry-msvc.def gives each function its Visual C++ name in the export
// table and in the import library tandry.lib (the 64-bit names, which
// Visual C++ mangles differently, come from tandry-msvc-x64.def); tests/msvc
// links a host against that library.
#include <new>

#include "tandry.h"

#if TANDRY_ONE_DESTRUCTOR_SLOT && (defined(__i386__) || defined(__x86_64__))

#if defined(__i386__)
#define TANDRY_THISCALL __attribute__((thiscall))
#else
#define TANDRY_THISCALL
#endif

// GCC takes thiscall on a function that is not a member as the extension
// it documents, warning under -Wpedantic that it does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"

extern "C" {

ITandryFile* msvcCreateInstance();
TANDRY_THISCALL int msvcRelease(ITandryFile* self);
TANDRY_THISCALL ITandryFile* msvcInterfaceConstruct(ITandryFile* self);
TANDRY_THISCALL ITandryFile* msvcInterfaceCopyConstruct(
    ITandryFile* self, const ITandryFile* other);
TANDRY_THISCALL ITandryFile* msvcInterfaceAssign(ITandryFile* self,
                                                 const ITandryFile* other);
TANDRY_THISCALL void msvcInterfaceDestroy(ITandryFile* self);
TANDRY_THISCALL Tandry* msvcTandryConstruct(Tandry* self);
TANDRY_THISCALL Tandry* msvcTandryAssign(Tandry* self, const Tandry* other);

ITandryFile* msvcCreateInstance() { return ITandryFile::CreateInstance(); }

int msvcRelease(ITandryFile* self) { return self->Release(); }

// The interface part of a host's own class: it holds no data, and the
// host's constructor sets the table pointer right after this returns, before
// anything can call through it; so these only give the address back, as
// Visual C++'s constructors do.
ITandryFile* msvcInterfaceConstruct(ITandryFile* self) { return self; }

ITandryFile* msvcInterfaceCopyConstruct(ITandryFile* self, const ITandryFile*) {
  return self;
}

ITandryFile* msvcInterfaceAssign(ITandryFile* self, const ITandryFile* other) {
  return &(*self = *other);
}

void msvcInterfaceDestroy(ITandryFile*) {}

Tandry* msvcTandryConstruct(Tandry* self) { return new (self) Tandry(); }

Tandry* msvcTandryAssign(Tandry* self, const Tandry* other) {
  return &(*self = *other);
}

}  // extern "C"

#pragma GCC diagnostic pop

#endif
