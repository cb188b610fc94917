#pragma once

// The "Graph" window: the round-trip times of several rows of the list over the last 10
// minutes, a line each in the same time axis, with a legend. It follows the run from the
// moment it opens and goes when closed. With the history on disk it also shows the last hour,
// day, week, month or year of those rows, chosen in the box above the graph.

#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class EventLog;
class HistoryStore;
class LatencyGraph;
struct GraphMark;
class StatColumns;

class GraphWindow : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString caption;
        std::string address; // dotted
        std::string entry;   // the entry text the history keeps it under
    };
    // `history` may be null: then only the live 10 minutes are shown.
    GraphWindow(const std::vector<Row> &rows, StatColumns *source, const HistoryStore *history = nullptr,
                QWidget *parent = nullptr);

    LatencyGraph *graph() const { return m_graph; }
    // Marks each row's changes of state from `log` on the time axis.
    void markChanges(const EventLog *log);

private:
    LatencyGraph *m_graph;
    std::map<std::string, std::vector<int>> m_seriesOf; // address -> its series
    std::vector<std::string> m_entries;                 // the entry of each series
};

// The changes of state of `entry` in `log` within [fromS, toS), in the colour of the state taken.
std::vector<GraphMark> stateMarks(const EventLog &log, const std::string &entry, std::int64_t fromS, std::int64_t toS);
