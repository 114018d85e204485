#pragma once
// Opening a partner's page, shared by the cards that offer partners.
#include <QCoro/QCoroTask>
#include <QUrl>

// Inside the app when it can, else in the browser; false when neither
// opened it (the caller tells the user).
QCoro::Task<bool> apriLinkPartner(QUrl url);
