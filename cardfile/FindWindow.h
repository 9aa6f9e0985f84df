#pragma once

#include "Forms.h"

#include <QPointer>
#include <QWidget>

class CardFinder;
class FindIndexProgress;
class QLabel;
class QLineEdit;
class QModelIndex;
class QTreeView;
class RecordStore;

// frmFind: finding a card of the table shown in the card file window as one types. A text
// box, the list of the matching cards (Name, Phone, a piece of the notes around the match)
// and a line saying how many match. The results follow the typing; Enter or a double-click on
// one moves the card file to that card, and the window stays open. Modeless, at most one,
// and it goes with the card file window.
class FindWindow : public QWidget, public FormEvents
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FindWindow)
public:
    FindWindow(RecordStore *store, CardFinder *finder, QWidget *parent = nullptr);
    ~FindWindow() override;

    // For the forms registry: the window over the loaded card file window's store, or nullptr
    // when that window is not loaded.
    static QWidget *make();

    void formLoad() override;
    void formUnload() override;

    // How many matches the list shows now.
    int shownCount() const;
    // The window that makes the cards ready for finding, while it is up.
    FindIndexProgress *progressWindow() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    class Results;

    void onTyped(const QString &text);
    void onRestarted();
    void onProgressed();
    void showCount();
    void goTo(const QModelIndex &index);
    void prepare();

    RecordStore *m_store;
    QPointer<CardFinder> m_finder;
    QLineEdit *m_box = nullptr;
    QTreeView *m_list = nullptr;
    QLabel *m_count = nullptr;
    Results *m_results = nullptr;
    QPointer<FindIndexProgress> m_progress;
    qint64 m_keyToMark = 0; // the card marked in the list before a restart, marked again
    bool m_markAgain = false;
};
