#pragma once

#include "core/models/transfer_task.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QFrame;
class QPushButton;

namespace olv {

// The question a copy asks when its file is already at the destination (or
// an unfinished copy of it is): "Overwrite", "Overwrite if newer", "Resume",
// "Rename", "Skip", with "Apply to all" for the rest of its batch. A modal
// dialog window (named by its title for assistive technology) as a card over
// its window; Escape and a click beside the card answer "Skip". It only
// reports the answer; the panel sends it to the transfer controller.
class ConflictDialog : public QDialog {
    Q_OBJECT
public:
    // parent: the window it covers (none: a window of its own).
    explicit ConflictDialog(const TransferConflict &conflict, QWidget *parent = nullptr);

    const TransferConflict &conflict() const { return m_conflict; }
    // "Skip" until another answer was chosen.
    ConflictChoice choice() const { return m_choice; }
    bool applyToAll() const;

Q_SIGNALS:
    // Once, when the dialog closes.
    void answered(const QString &conflictId, ConflictChoice choice, bool applyToAll);

protected:
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QPushButton *addChoice(const QString &objectName, const QString &text, ConflictChoice choice);
    void applyStyle();
    void cover();

    TransferConflict m_conflict;
    ConflictChoice m_choice = ConflictChoice::skip;
    bool m_answered = false;
    bool m_overWindow = false;
    bool m_styling = false;
    QPointer<QWidget> m_owner;
    QFrame *m_card = nullptr;
    QCheckBox *m_applyToAll = nullptr;
    QList<QPair<QPushButton *, ConflictChoice>> m_buttons;
};

} // namespace olv
