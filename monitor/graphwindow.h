#pragma once

// The "Graph" window: the round-trip times of several rows of the list over the last 10
// minutes, a line each in the same time axis, with a legend. It follows the run from the
// moment it opens and goes when closed.

#include <QString>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class LatencyGraph;
class StatColumns;

class GraphWindow : public QWidget {
    Q_OBJECT
public:
    struct Row {
        QString caption;
        std::string address; // dotted
    };
    GraphWindow(const std::vector<Row> &rows, StatColumns *source, QWidget *parent = nullptr);

    LatencyGraph *graph() const { return m_graph; }

private:
    LatencyGraph *m_graph;
    std::map<std::string, std::vector<int>> m_seriesOf; // address -> its series
};
