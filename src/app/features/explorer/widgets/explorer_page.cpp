#include "features/explorer/widgets/explorer_page.h"

#include "features/transfer/widgets/transfer_manager_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace olv {

namespace {

// Holds the place of a screen part that is not built yet.
QWidget *placeholder(const QString &name, QWidget *parent)
{
    auto *w = new QLabel(name, parent);
    w->setObjectName(name);
    w->setAlignment(Qt::AlignCenter);
    return w;
}

} // namespace

ExplorerPage::ExplorerPage(const AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("explorerPage"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(placeholder(QStringLiteral("topToolbar"), this));

    auto *middle = new QHBoxLayout;
    middle->setSpacing(0);
    auto *sidebar = new QVBoxLayout;
    sidebar->addWidget(placeholder(QStringLiteral("sidebar"), this));
    sidebar->addWidget(placeholder(QStringLiteral("directoryTree"), this), 1);
    middle->addLayout(sidebar);

    auto *main = new QVBoxLayout;
    main->setSpacing(0);
    main->addWidget(placeholder(QStringLiteral("tabBar"), this));
    main->addWidget(placeholder(QStringLiteral("localFileList"), this), 1);
    main->addWidget(placeholder(QStringLiteral("remoteFileList"), this), 1);
    middle->addLayout(main, 1);
    root->addLayout(middle, 1);

    root->addWidget(new TransferManagerWidget(m_scope, this));
}

} // namespace olv
