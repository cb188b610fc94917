#include "engine/global_unit.h"

#include <exception>

std::mutex resolvelock;

namespace {
Tgolbal *instance = nullptr;
}

Tgolbal &golbal() {
    // Created on first use, which engine_startup makes happen before any window exists; never
    // destroyed before the worker threads that may still hand steps over at exit.
    if (!instance)
        instance = new Tgolbal();
    return *instance;
}

void Tgolbal::loadImages(const ResourceReader &reader) {
    if (!reader)
        return;
    toolbarbmp = reader("TOOLBARBMP");
    greenico = reader("GREENICO");
    redico = reader("REDICO");
    appico = reader("MAINICON");
}

void engine_startup(const Tgolbal::ResourceReader &reader) {
    try {
        // The socket library needs no start-up here; the state object comes first.
        golbal().loadImages(reader);
    } catch (const std::exception &) {
        // A failed start-up step leaves the later ones undone; the program still comes up.
    }
}

void engine_cleanup() {
    // Worker threads end with the process and may still read the state object while it goes
    // down, so it is deliberately left alive; the system reclaims it.
}
