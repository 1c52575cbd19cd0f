// SPDX-License-Identifier: BSD-3-Clause
// The stand-in libmex: the error routine that ends a call by unwinding to the
// call helper, printing into a captured buffer, and the helper that loads a
// deliverable's binary and calls its mexFunction as a host does.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "array.h"
#include "thread_state.h"
#include "standin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef STANDIN_MEX_DIR
#define STANDIN_MEX_DIR "."
#endif

namespace {

// Thrown by mexErrMsgTxt and caught only by Binary::call: it is how a call
// ends. Deliberately not derived from std::exception, so that code catching
// std::exception cannot swallow it.
struct CallEnded {};

struct CallState {
    std::string error_text;
    std::string error_identifier;
    std::string printed_text;
    int call_depth = 0;
    void (*at_exit)() = nullptr;  // registered by the running call (mexAtExit)
};

CallState& call_state() { return thread_state<CallState>(); }

// Ends the current call by unwinding to the call helper.
[[noreturn]] void end_call(CallState& state) {
    if (state.call_depth == 0) {
        std::fprintf(stderr, "error routine outside a call: %s\n", state.error_text.c_str());
        std::abort();
    }
    throw CallEnded{};
}

// Appends the printf-formatted text to `out`; returns its length.
int formatted(const char* format, va_list args, std::string& out) {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    if (length > 0) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
        out += text;
    }
    va_end(again);
    return length;
}

}  // namespace

extern "C" {

void mexErrMsgTxt(const char* message) {
    CallState& state = call_state();
    state.error_text = message ? message : "";
    state.error_identifier.clear();
    end_call(state);
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    CallState& state = call_state();
    state.error_identifier = identifier ? identifier : "";
    state.error_text.clear();
    if (format) {
        va_list args;
        va_start(args, format);
        formatted(format, args, state.error_text);
        va_end(args);
    }
    end_call(state);
}

// As a host does: the function runs before the binary whose call registered
// it is unloaded (by Binary's release; a binary that stays loaded keeps it).
int mexAtExit(void (*function)(void)) {
    call_state().at_exit = function;
    return 0;
}

int mexPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = formatted(format, args, call_state().printed_text);
    va_end(args);
    return length;
}

}  // extern "C"

namespace standin {

std::string binary_path(const std::string& name) {
    const char* dir = std::getenv("TOOLBOX_MEX_DIR");
#if defined(_WIN32)
    const char* extension = ".mexw64";
#else
    const char* extension = ".mexa64";
#endif
    return std::string(dir && *dir ? dir : STANDIN_MEX_DIR) + "/" + name + extension;
}

Binary::Binary(const std::string& path, bool unload) : unload_(unload) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) throw std::runtime_error("cannot load " + path);
    handle_ = module;
    entry_ = reinterpret_cast<void (*)(int, mxArray**, int, const mxArray**)>(
        reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (unload ? 0 : RTLD_NODELETE));
    if (!handle_) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    entry_ = reinterpret_cast<void (*)(int, mxArray**, int, const mxArray**)>(
        dlsym(handle_, "mexFunction"));
#endif
    if (!entry_) {
        release();
        throw std::runtime_error(path + " has no mexFunction");
    }
}

void Binary::release() {
    if (!unload_ || !handle_) return;
    if (void (*const at_exit)() = at_exit_.load()) at_exit();
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
}

Binary::~Binary() { release(); }

CallResult call_and_unload(const std::string& path, int nlhs, const std::vector<const mxArray*>& inputs) {
    const Binary binary(path, true);
    return binary.call(nlhs, inputs);
}

CallResult Binary::call(int nlhs, const std::vector<const mxArray*>& inputs) const {
    CallState& state = call_state();
    state.at_exit = nullptr;
    CallResult result = call_entry(entry_, nlhs, inputs);
    if (state.at_exit) at_exit_.store(state.at_exit);
    return result;
}

CallResult call_entry(const Entry& entry, int nlhs, const std::vector<const mxArray*>& inputs) {
    CallResult result;
    // A host always provides at least one output slot, even for nlhs = 0.
    std::vector<mxArray*> slots(static_cast<std::size_t>(nlhs > 1 ? nlhs : 1), nullptr);
    std::vector<const mxArray*> in(inputs);
    CallState& state = call_state();
    state.error_text.clear();
    state.error_identifier.clear();
    state.printed_text.clear();
    ++state.call_depth;
    const long asked_before = creations_asked();
    try {
        entry(nlhs, slots.data(), static_cast<int>(in.size()), in.empty() ? nullptr : in.data());
        result.ok = true;
    } catch (const CallEnded&) {
        result.error = state.error_text;
        result.identifier = state.error_identifier;
    } catch (...) {
        result.escaped = true;
        result.error = "a C++ exception left mexFunction";
    }
    --state.call_depth;
    result.created = creations_asked() - asked_before;
    result.printed = state.printed_text;
    for (mxArray* a : slots) result.outputs.emplace_back(a);
    // A failed call returns nothing: the host releases what was created.
    if (!result.ok) result.outputs.clear();
    return result;
}

}  // namespace standin
