#pragma once

// The detail window's reply list: the replies heard last, in arrival order, at most
// maximumRows + 1 of them (a reply that finds the list fuller than maximumRows empties it
// first). Replies come in batches, one insertion per batch; a row's caption is made when the
// row is first shown, not when it arrives, so a fast host costs text only for the rows on screen.

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// One listed reply.
struct ReplyRow {
    QDateTime arrived; // local time of its arrival
    QString ttl;
    QString time; // round-trip time in whole ms, as the reply's record gives it
    QString bytes;
};

class ReplyListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int maximumRows = 2000; // a list holding more is emptied before the next reply
    enum Column { Caption, Ttl, Time, Bytes, ColumnCount };

    explicit ReplyListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // Display: the cell's text. Qt::UserRole of the first column: the arrival as a QDateTime.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Takes the replies of one batch in arrival order; nullopt stands for a reply that is not
    // listed (another source, not an echo reply) but still empties a full list. True when
    // any row was added.
    bool append(const std::vector<std::optional<ReplyRow>> &arrivals);
    void clear();

    // The text of a cell, as the list shows it.
    QString text(int row, int column) const;
    QDateTime arrived(int row) const;

private:
    struct Stored {
        ReplyRow row;
        mutable QString caption; // made at the first look
    };
    std::vector<Stored> m_rows;
};

// The caption of a reply row: the local date in the short form, a blank and the time in the
// long form without a time zone; the date alone at exactly midnight.
QString listedTime(const QDateTime &moment);
