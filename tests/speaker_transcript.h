// Plays tune strings in this process on a fresh emulated PC and returns the
// speaker log they produce, without its header line.
#pragma once

#include <initializer_list>
#include <string>

#include "emulated_pc/emulated_pc.h"

std::string speaker_transcript(std::initializer_list<const char*> tunes,
                               const pc_settings& settings = pc_settings{});

inline std::string speaker_transcript(const char* tune) { return speaker_transcript({tune}); }

// A file's whole text and what a run of the real binary did with it.
struct program_result {
    std::string out;
    std::string err;
    int status;  // exit status, or 128 + signal
};

// Runs `program` with `args`, feeding `input` to its standard input.
program_result run_program(const std::string& program, std::initializer_list<std::string> args,
                           const std::string& input = "");
