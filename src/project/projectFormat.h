#pragma once
// The project file's text: a header line, 20 key lines (then ":UNATTENDED" while that mode is
// on and the connection's keys that differ from their defaults), the send and custom send
// blocks and the trigger pages, in the ANSI code page (CP932) with CR LF line ends.
#include "project/projectData.h"

#include <cstdint>
#include <string>
#include <string_view>

enum class ProjectLoad {
    Ok,
    CannotRead, // the file could not be opened or read; nothing changed
    NotProject, // empty, or the first line does not begin with the header; nothing changed
    Stopped,    // a line whose first field is empty ended the reading; earlier lines took effect
    TooLarge,   // a project's header, but the file is past kMaxProjectFileBytes; nothing changed
};

// No real project comes near this (a full trigger page set of large blocks is a few MiB); a
// file past it is refused rather than read into memory.
inline constexpr int64_t kMaxProjectFileBytes = int64_t{256} << 20;

// Whether the file's first bytes (as many as it has, up to a line end past the header) begin
// as ReadProject needs: the header at the start of the first line, after any byte-order mark.
bool StartsAsProject(std::string_view start);

// A page number above this counts as no page number: it would make a tiny file allocate
// pages without bound. The fuzz build scales it down so that each run stays fast.
#ifdef QUARLEN_PROJECT_MAX_PAGES
inline constexpr uint32_t kMaxProjectPages = QUARLEN_PROJECT_MAX_PAGES;
#else
inline constexpr uint32_t kMaxProjectPages = 1u << 20;
#endif

// The file's bytes for a set-up.
std::string WriteProject(const ProjectData& data);

// Reads a file's bytes into data, which holds the present set-up on entry: keys the file does
// not mention keep their values, the blocks and pages are replaced by the file's. A leading
// UTF-8 or UTF-16 (LE or BE) byte-order mark selects that encoding, else CP932. On NotProject
// data is unchanged; on Ok and Stopped it holds at least one page.
ProjectLoad ReadProject(std::string_view bytes, ProjectData& data);
