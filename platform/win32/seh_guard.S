// The machine side of the stream-call guard (stream_call.cpp): linking a registration record into
// the thread's exception chain for one call, the way back to the guard once its handler has
// claimed an exception, and RtlUnwind without losing the callee-saved registers.
//
// GCC for i686 mingw has no __try, so the record is linked by hand. The handler is only accepted
// because tavrin.dll has neither a SafeSEH table nor the NO_SEH flag: Windows then takes any
// handler inside it, even in a host linked with /SAFESEH. Keep the DLL that way (the win32 tests
// check its header).
//
// The guard's record, on the caller's stack (struct GuardFrame in stream_call.cpp):
//   +0  next      the record below it in the chain    } EXCEPTION_REGISTRATION_RECORD
//   +4  handler   _tavrin_seh_handler                 }
//   +8  guardEbp  the frame of tavrin_seh_call, for the way back
//   +12 claimAll  read by the handler
//   +16 claimed   1 when the call came back by way of the handler

    .intel_syntax noprefix
    .text

// int32_t tavrin_seh_call(GuardFrame* frame, int32_t (*call)(void*), void* context)
// Links `frame` at the head of the chain, answers call(context) and unlinks it again. When the
// handler claims an exception it comes back through tavrin_seh_resume instead: answer 0 and
// claimed 1. A GCC exception leaves through the call-frame information below, with the record
// still linked: the C++ caller restores the chain.
    .globl _tavrin_seh_call
    .def _tavrin_seh_call; .scl 2; .type 32; .endef
_tavrin_seh_call:
    .cfi_startproc
    push ebp
    .cfi_def_cfa_offset 8
    .cfi_offset ebp, -8
    mov ebp, esp
    .cfi_def_cfa_register ebp
    push ebx
    .cfi_offset ebx, -12
    push esi
    .cfi_offset esi, -16
    push edi
    .cfi_offset edi, -20
    mov eax, [ebp + 8]
    mov ecx, fs:[0]
    mov [eax], ecx
    mov dword ptr [eax + 4], offset _tavrin_seh_handler
    mov [eax + 8], ebp
    mov dword ptr [eax + 16], 0
    mov fs:[0], eax
    // The host's code may expect the stack aligned as GCC keeps it.
    and esp, -16
    sub esp, 12
    push dword ptr [ebp + 16]
    call dword ptr [ebp + 12]
    mov ecx, [ebp + 8]
    mov edx, [ecx]
    mov fs:[0], edx
    lea esp, [ebp - 12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    .cfi_def_cfa esp, 4
    ret
    .cfi_endproc

// void tavrin_seh_resume(GuardFrame* frame), never returns
// Called by the handler after the host's frames are unwound: back onto the guard's stack, the
// record unlinked, and out of tavrin_seh_call as if the call had answered 0.
    .globl _tavrin_seh_resume
    .def _tavrin_seh_resume; .scl 2; .type 32; .endef
_tavrin_seh_resume:
    mov ecx, [esp + 4]
    mov ebp, [ecx + 8]
    mov edx, [ecx]
    mov fs:[0], edx
    mov dword ptr [ecx + 16], 1
    xor eax, eax
    lea esp, [ebp - 12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// void tavrin_seh_unwind(GuardFrame* frame, EXCEPTION_RECORD* record)
// RtlUnwind(frame, return address, record, 0): every record below `frame` has its handler called
// to unwind (the host's destructors run) and is unlinked; `frame` stays the head. RtlUnwind may
// clobber ebx, esi and edi on x86, so they are saved here.
    .globl _tavrin_seh_unwind
    .def _tavrin_seh_unwind; .scl 2; .type 32; .endef
_tavrin_seh_unwind:
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    push 0
    push dword ptr [ebp + 12]
    push offset .Lunwound
    push dword ptr [ebp + 8]
    call _RtlUnwind@16
.Lunwound:
    lea esp, [ebp - 12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
