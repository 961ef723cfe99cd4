// Loading the module that runs the stack from the shared library
// (shared_stack.cpp).
//
// Why a module loaded with dlopen, and not liblockstack.so linked in:
// stack-bench holds the static library already, and the module's calls into
// the stack must reach the shared library's code, never that copy. The
// dynamic linker binds the module's references in the global scope first
// (stack-bench and the libraries it links), then in the module's own
// dependencies; loaded RTLD_LOCAL, liblockstack.so stays out of the global
// scope, where nothing of stack-bench can bind to it either. So the one way
// a module call could land in the static copy is stack-bench exporting
// lockstack's symbols, which it does not: the static library is built with
// hidden visibility, and an executable exports only what the libraries it
// links refer to. checkBinding() makes sure of it on every run, before any
// figure is taken.
#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/die.hpp"
#include "bench/shared_stack.hpp"

namespace lockstack::bench {
namespace {

// lockstack::Stack::Stack(std::uint32_t), part of liblockstack.so.1's ABI
// since 1.0: a symbol that every program using the stack binds to.
constexpr const char* kConstructorSymbol = "_ZN9lockstack5StackC1Ej";

struct CloseModule {
  void operator()(void* module) const noexcept { dlclose(module); }
};
using ModuleHandle = std::unique_ptr<void, CloseModule>;

[[noreturn]] void dieOfLoader(const std::string& what) { die(("shared stack: " + what).c_str()); }

// The module is loaded once, while main() registers the benchmarks, before
// any other thread exists; glibc keeps dlerror()'s message per thread anyway.
std::string lastLoaderError() {
  const char* const error = dlerror();  // NOLINT(concurrency-mt-unsafe)
  return error != nullptr ? error : "no reason given";
}

// Beside stack-bench, wherever the build directory has gone.
std::filesystem::path modulePath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) dieOfLoader("cannot find the program's own path: " + error.message());
  return self.parent_path() / LOCKSTACK_BENCH_SHARED_STACK_MODULE;
}

ModuleHandle loadModule() {
  const std::string path = modulePath().string();
  ModuleHandle module(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!module) dieOfLoader("cannot load the module: " + lastLoaderError());
  return module;
}

// Nothing in the global scope defines the stack, so the module's references
// cannot bind there; in the module's own scope the stack is liblockstack.so's.
void checkBinding(void* module) {
  if (dlsym(RTLD_DEFAULT, kConstructorSymbol) != nullptr)
    dieOfLoader("the program exports the stack's symbols, which would take the module's calls");
  void* const constructor = dlsym(module, kConstructorSymbol);
  Dl_info where{};
  if (constructor == nullptr || dladdr(constructor, &where) == 0 || where.dli_fname == nullptr)
    dieOfLoader("the module does not take the stack from a shared library");
  const std::string library = std::filesystem::path(where.dli_fname).filename().string();
  if (library.rfind("liblockstack.so", 0) != 0)
    dieOfLoader("the module's stack comes from " + std::string(where.dli_fname) +
                ", not from liblockstack.so");
}

SharedFillAndDrain& entryOf(void* module) {
  void* const entry = dlsym(module, kSharedFillAndDrainSymbol);
  if (entry == nullptr) dieOfLoader("the module has no entry: " + lastLoaderError());
  return *reinterpret_cast<SharedFillAndDrain*>(entry);
}

}  // namespace

SharedFillAndDrain& sharedFillAndDrain() {
  static const ModuleHandle module = [] {
    ModuleHandle loaded = loadModule();
    checkBinding(loaded.get());
    return loaded;
  }();
  static SharedFillAndDrain& entry = entryOf(module.get());
  return entry;
}

}  // namespace lockstack::bench
