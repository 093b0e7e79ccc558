/*
 * Edits a file mode in a dialog, as nine check boxes and an octal field, and hands the result back
 * through a coroutine. Box i stands for the bit 0400 >> i, the order of "rwxrwxrwx". fromBoxes()
 * and fromOctal() carry a change from one side to the other, with m_syncing set so that the change
 * does not come back; m_special holds the upper bits, which have no box. choice() reads the fields
 * both for the result and to decide whether the accepting button is enabled.
 */
#include "features/explorer/widgets/permissions_dialog.h"

#include "features/explorer/widgets/pane_parts.h"
#include "ui/app_colors.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace olv {

using ui::AppColors;

namespace {

// The validator lets one to four octal digits through, so that a number can be typed digit by
// digit; modeFromOctal() then asks for at least three. The field owns its validator.
QLineEdit *octalField(const QString &objectName, const QString &name, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setAccessibleName(name);
    field->setToolTip(name);
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-7]{1,4}")), field));
    field->setMaximumWidth(84);
    return field;
}

// Gives three or four digits, which modeFromOctal() accepts again: 0755 gives "755", 04755 gives
// "4755" and 7 gives "007".
QString octalText(quint32 mode) { return QString::number(mode & 07777u, 8).rightJustified(3, QLatin1Char('0')); }

} // namespace

std::optional<quint32> PermissionsDialog::modeFromText(const QString &rwx)
{
    if (rwx.size() != 9) return std::nullopt;
    quint32 mode = 0;
    for (int i = 0; i < 9; ++i) {
        const QChar c = rwx.at(i);
        // A letter counts only in its own place: "rwxr-x---" sets 0400, 0200, 0100, 040 and 010,
        // which is 0750. Other letters, such as s or t, make the whole text invalid.
        if (c == QLatin1Char("rwxrwxrwx"[i])) mode |= 0400u >> i;
        else if (c != QLatin1Char('-')) return std::nullopt;
    }
    return mode;
}

std::optional<quint32> PermissionsDialog::modeFromOctal(const QString &octal)
{
    const QString t = octal.trimmed();
    // "75" is refused as unfinished instead of being read as 075.
    if (t.size() < 3 || t.size() > 4) return std::nullopt;
    bool ok = false;
    const uint v = t.toUInt(&ok, 8);
    if (!ok || v > 07777u) return std::nullopt;
    return quint32(v);
}

PermissionsDialog::PermissionsDialog(QWidget *parent, const Entry &entry) : QObject(nullptr)
{
    const panes::DialogFrame frame = panes::dialogFrame(parent, QStringLiteral("permissionsDialog"),
                                                        tr("Permissions of \"%1\"").arg(entry.name), tr("Apply"),
                                                        AppColors::accentViolet());
    m_dialog = frame.dialog;
    // The dialog exists only from here on, so the parent is set late; this object is then deleted
    // together with the dialog.
    setParent(m_dialog);
    QWidget *card = frame.card;

    auto *who = new QLabel(card);
    who->setObjectName(QStringLiteral("ownerLabel"));
    who->setText(tr("Owner: %1    Group: %2")
                     .arg(entry.owner.isEmpty() ? tr("unknown") : entry.owner,
                          entry.group.isEmpty() ? tr("unknown") : entry.group));
    who->setStyleSheet(QStringLiteral("color: %1;").arg(panes::hex(AppColors::textDim(parent))));
    frame.content->addWidget(who);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    const QString columns[3] = {tr("Read"), tr("Write"), tr("Execute")};
    const QString rows[3] = {tr("Owner"), tr("Group"), tr("Others")};
    const char *keys[3] = {"owner", "group", "others"};
    const char *bits[3] = {"Read", "Write", "Execute"};
    for (int c = 0; c < 3; ++c) {
        auto *head = new QLabel(columns[c], card);
        head->setStyleSheet(QStringLiteral("color: %1;").arg(panes::hex(AppColors::textMuted(parent))));
        grid->addWidget(head, 0, c + 1, Qt::AlignHCenter);
    }
    for (int r = 0; r < 3; ++r) {
        auto *label = new QLabel(rows[r], card);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(panes::hex(AppColors::textMain(parent))));
        grid->addWidget(label, r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            auto *box = new QCheckBox(card);
            box->setObjectName(QString::fromLatin1(keys[r]) + QString::fromLatin1(bits[c]));
            box->setAccessibleName(rows[r] + QLatin1Char(' ') + columns[c].toLower());
            m_boxes[r * 3 + c] = box;
            grid->addWidget(box, r + 1, c + 1, Qt::AlignHCenter);
            connect(box, &QCheckBox::toggled, this, &PermissionsDialog::fromBoxes);
        }
    }
    frame.content->addLayout(grid);

    auto *octalRow = new QHBoxLayout;
    auto *octalLabel = new QLabel(tr("Octal"), card);
    octalLabel->setStyleSheet(QStringLiteral("color: %1;").arg(panes::hex(AppColors::textDim(parent))));
    m_octal = octalField(QStringLiteral("octalField"), tr("Octal"), card);
    octalRow->addWidget(octalLabel);
    octalRow->addWidget(m_octal);
    octalRow->addStretch(1);
    frame.content->addLayout(octalRow);
    // textEdited reports typing but not setText(), so the text written by fromBoxes() does not
    // come back through here.
    connect(m_octal, &QLineEdit::textEdited, this, &PermissionsDialog::fromOctal);

    if (entry.isDirectory) {
        m_inside = new QGroupBox(tr("Apply to everything inside"), card);
        m_inside->setObjectName(QStringLiteral("insideGroup"));
        m_inside->setAccessibleName(m_inside->title());
        m_inside->setCheckable(true);
        m_inside->setChecked(false);
        m_inside->setStyleSheet(QStringLiteral("QGroupBox { color: %1; }").arg(panes::hex(AppColors::textMain(parent))));
        auto *g = new QGridLayout(m_inside);
        m_files = new QCheckBox(tr("Files"), m_inside);
        m_files->setObjectName(QStringLiteral("filesInsideBox"));
        m_files->setAccessibleName(tr("Files"));
        m_files->setChecked(true);
        m_filesOctal = octalField(QStringLiteral("filesInsideOctal"), tr("Mode of the files inside"), m_inside);
        // Files start without execute bits, folders with the entry's whole mode, since a folder
        // needs execute to be entered: 0755 offers 644 for files and 755 for folders.
        m_filesOctal->setText(octalText(entry.mode & 0666u));
        m_folders = new QCheckBox(tr("Folders"), m_inside);
        m_folders->setObjectName(QStringLiteral("foldersInsideBox"));
        m_folders->setAccessibleName(tr("Folders"));
        m_folders->setChecked(true);
        m_foldersOctal = octalField(QStringLiteral("foldersInsideOctal"), tr("Mode of the folders inside"), m_inside);
        m_foldersOctal->setText(octalText(entry.mode));
        g->addWidget(m_files, 0, 0);
        g->addWidget(m_filesOctal, 0, 1);
        g->addWidget(m_folders, 1, 0);
        g->addWidget(m_foldersOctal, 1, 1);
        g->setColumnStretch(2, 1);
        connect(m_files, &QCheckBox::toggled, m_filesOctal, &QWidget::setEnabled);
        connect(m_folders, &QCheckBox::toggled, m_foldersOctal, &QWidget::setEnabled);
        frame.content->addWidget(m_inside);
    }

    // Kept aside so that fromBoxes() can add them again: with 04755, clearing execute for others
    // gives 04754.
    m_special = entry.mode & 07000u;
    setMode(entry.mode);
    // The accepting button works only while every field holds a mode.
    auto check = [this, accept = QPointer<QPushButton>(frame.accept)] {
        if (accept) accept->setEnabled(choice().has_value());
    };
    // Connected after setMode(); no first check is needed, because octalText() has filled the
    // fields with valid modes. The nine boxes need no connection of their own, as they change
    // m_octal's text. The two inner fields are null for a file.
    for (QLineEdit *f : {m_octal, m_filesOctal, m_foldersOctal})
        if (f) connect(f, &QLineEdit::textChanged, this, check);
    if (m_inside) {
        connect(m_inside, &QGroupBox::toggled, this, check);
        connect(m_files, &QCheckBox::toggled, this, check);
        connect(m_folders, &QCheckBox::toggled, this, check);
    }
}

void PermissionsDialog::setMode(quint32 mode)
{
    // Without the flag, the first box to change would run fromBoxes() and write a half-filled mode
    // into the octal field.
    m_syncing = true;
    for (int i = 0; i < 9; ++i) m_boxes[i]->setChecked(mode & (0400u >> i));
    m_octal->setText(octalText(mode));
    m_syncing = false;
}

void PermissionsDialog::fromBoxes()
{
    if (m_syncing) return;
    quint32 mode = m_special;
    for (int i = 0; i < 9; ++i)
        if (m_boxes[i]->isChecked()) mode |= 0400u >> i;
    m_syncing = true;
    m_octal->setText(octalText(mode));
    m_syncing = false;
}

void PermissionsDialog::fromOctal()
{
    if (m_syncing) return;
    const auto mode = modeFromOctal(m_octal->text());
    // Half-typed text leaves the boxes as they are until it is a mode again.
    if (!mode) return;
    // A typed number replaces the upper bits as well: "755" typed over "4755" clears them, and
    // later box clicks keep them cleared.
    m_special = *mode & 07000u;
    m_syncing = true;
    for (int i = 0; i < 9; ++i) m_boxes[i]->setChecked(*mode & (0400u >> i));
    m_syncing = false;
}

// Gives nothing while a field in use holds no valid mode. An unset filesInside or foldersInside
// means that this kind is left out; fields of unchecked kinds are not looked at.
std::optional<PermissionsDialog::Choice> PermissionsDialog::choice() const
{
    const auto mode = modeFromOctal(m_octal->text());
    if (!mode) return std::nullopt;
    Choice c;
    c.mode = *mode;
    if (m_inside && m_inside->isChecked()) {
        if (m_files->isChecked()) {
            c.filesInside = modeFromOctal(m_filesOctal->text());
            if (!c.filesInside) return std::nullopt;
        }
        if (m_folders->isChecked()) {
            c.foldersInside = modeFromOctal(m_foldersOctal->text());
            if (!c.foldersInside) return std::nullopt;
        }
    }
    return c;
}

QCoro::Task<std::optional<PermissionsDialog::Choice>> PermissionsDialog::ask(QWidget *parent, Entry entry)
{
    auto *self = new PermissionsDialog(parent, entry);
    QPointer<PermissionsDialog> guard(self);
    QPointer<QDialog> dialog(self->m_dialog);
    // The choice is read when the dialog is accepted, before it goes away.
    std::optional<Choice> chosen;
    // chosen lives in the coroutine's frame, which is still waiting when the dialog is accepted.
    connect(self->m_dialog, &QDialog::accepted, self, [self, &chosen] { chosen = self->choice(); });
    const int result = co_await panes::runDialog(dialog);
    // The dialog, and self with it, may be gone by now, so only locals of the coroutine are used.
    // A dialog destroyed while open counts as rejected.
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return chosen;
}

} // namespace olv
