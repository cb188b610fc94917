#pragma once

// The detail window's test hook, for end-to-end tests and benchmarks (not the headless probe
// of probe/). When the environment variable TARNVIK_PROBE_DIR names a folder, detail.txt there
// is rewritten twice a second from the newest detail window: its label texts, the packet
// view's datagram ("packet=" its described type, description, source, bytes, TTL and time,
// tab-separated), how many of its three threads still run, and the rows of its reply list's
// model (cells joined by a tab). Once that window has closed, the file still reports its
// threads, so that their end can be watched. Without the variable nothing is written.

class Tdetailform;

namespace detailtesthook {

// Watches `form` from now on, in place of any earlier window. Run on the user-interface thread.
void watch(Tdetailform *form);

} // namespace detailtesthook
