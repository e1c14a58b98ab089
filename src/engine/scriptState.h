#pragma once
// What the session keeps of the device script: the applied script and its text, the connections
// that ended and are yet to be told to it, the client closes that wait for the queue, and the
// errors it reported.
#include "script/deviceScript.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ScriptState {
    std::unique_ptr<script::DeviceScript> device; // null: no script applied
    std::string text;                             // the applied script
    std::vector<int> left;    // connections that ended: on_close in the pass, before anything else
    std::vector<int> closing; // client mode: a close that waits for what is queued
    // The latest errors (at most kKeptErrors), and how many there were in all.
    static constexpr size_t kKeptErrors = 100;
    std::deque<std::string> errors;
    uint64_t errorCount = 0;
    // A headless run: every script log line and error also goes to standard error.
    std::function<void(const std::string&)> report;
};
