// The DOS services (INT 21h) the console layer calls, as inline functions.
// Pointers are offsets into the one 64 KB segment that DS and ES address.
// A failing call sets the carry flag; these return -1 then.
#pragma once

#include <cstdint>

// INT 21h functions (AH), from the MS-DOS programmer's reference.
enum dos_function : uint16_t {
    dos_open_file = 0x3D,        // AL access mode, DS:DX ASCIZ name -> AX handle
    dos_close_file = 0x3E,       // BX handle
    dos_read_file = 0x3F,        // BX handle, CX count, DS:DX buffer -> AX count read
    dos_write_file = 0x40,       // BX handle, CX count, DS:DX buffer -> AX count written
    dos_file_attributes = 0x43,  // AL 0 (get), DS:DX ASCIZ name -> CX attributes
    dos_exit_program = 0x4C,     // AL exit status
};

constexpr uint16_t dos_read_only = 0x00;         // access mode for dos_open_file
constexpr uint16_t dos_directory_attribute = 0x10;

// Handles that DOS opens for every program.
constexpr uint16_t standard_input_handle = 0;
constexpr uint16_t standard_output_handle = 1;
constexpr uint16_t standard_error_handle = 2;

// One INT 21h call with AX, BX, CX, DX in; AX (or CX, see `cx_out`) out.
inline int32_t call_dos(uint16_t ax, uint16_t bx, uint16_t cx, const void* dx,
                        uint16_t* cx_out = nullptr)
{
    uint32_t a = ax, c = cx;
    bool failed;
    asm volatile("int $0x21"
                 : "+a"(a), "+c"(c), "=@ccc"(failed)
                 : "b"(static_cast<uint32_t>(bx)), "d"(dx)
                 : "memory");
    if (cx_out != nullptr) *cx_out = static_cast<uint16_t>(c);
    return failed ? -1 : static_cast<int32_t>(a & 0xFFFF);
}

inline int32_t dos_read(uint16_t handle, void* buffer, uint16_t count)
{
    return call_dos(dos_read_file << 8, handle, count, buffer);
}

inline int32_t dos_write(uint16_t handle, const void* buffer, uint16_t count)
{
    return call_dos(dos_write_file << 8, handle, count, buffer);
}

[[noreturn]] inline void dos_exit(uint8_t status)
{
    asm volatile("int $0x21" : : "a"(static_cast<uint32_t>(dos_exit_program << 8 | status)));
    __builtin_unreachable();
}
