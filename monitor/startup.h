#pragma once

// The main window's start-up: the loads and the wiring its creation does, in their order
// (the file type and auto start, the location tables, the settings, the hot keys, the alerts
// and their mail outlet, the history, the command line, the remembered list, the mini window)
// and the first Start. Each step's failure ends that step only.

class Tmainform;

class StartUp {
public:
    explicit StartUp(Tmainform &form) : m_form(form) {}

    // What the window's creation does once its widgets exist.
    void run();
    // The hosts-by-state count follows the list's rows.
    void followRows();
    // The mini window, made once at start-up.
    void createMiniWindow();

private:
    void registerFileType(); // with the auto-start check; a failure checks "Auto start"
    void loadLocationTables();
    void loadSettings();
    void wireHotKeys();
    void wireAlerts();
    void openHistory();
    void applyCommandLine(); // the interval, request size and order of this run
    void openList();         // the command line's file and hosts, else the remembered list

    Tmainform &m_form;
};
