#pragma once
// The end of a headless run: what the peers sent before it may still sit in the kernel's
// buffers, unread. It is read into the channels before they are saved, within a time bound
// (a peer that keeps sending would otherwise hold the end off for ever).
class EngineUi;
class Session;

#include <functional>

// Runs idle passes while a socket of the open connection holds bytes (and briefly after, for
// bytes still on their way over loopback), at most maxMs; afterPass runs after each.
void DrainReceived(Session& session, EngineUi& ui, int maxMs, const std::function<void()>& afterPass);
