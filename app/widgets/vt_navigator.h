#pragma once
// The page stack inside the main window. Pages are pushed on top of the
// root (the shell or the gate); pages underneath stay alive, hidden, so a
// caller awaiting a pushed page gets its value:
//
//     QPointer self(this);
//     const QVariant scelta = co_await VtNavigator::of(this)->push(pagina);
//     if (!self) co_return;
//
// A page ends with VtNavigator::popPage(this_or_a_child, value) (or the
// back button of VtPage, which gives no value: a null QVariant).
// A page pushed while dialogs or sheets are open (a picker opened from a
// sheet) stands above them: they are set aside, still open, and come back
// when the page is popped.
#include "app_export.h"
#include "widgets/vt_attesa.h"

#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

#include <vector>

class VtModal;

class VT_APP_EXPORT VtNavigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit VtNavigator(QWidget *parent = nullptr);
    ~VtNavigator() override;

    // The navigator context is in: the nearest one among its ancestors, else
    // the one of its window; nullptr when there is none.
    static VtNavigator *of(const QWidget *context);

    // Replaces the whole stack with one page; pages removed answer no value.
    void setRoot(QWidget *pagina);
    // Shows pagina on top and waits for the value it is popped with.
    QCoro::Task<QVariant> push(QWidget *pagina);

    bool canPop() const { return count() > 1; }
    int depth() const { return count(); }
    QWidget *top() const { return currentWidget(); }
    // The page (a direct child of the stack) that holds w, or nullptr.
    QWidget *paginaDi(const QWidget *w) const;

    // Pops the top page (never the root) with the value.
    void pop(const QVariant &valore = {});
    // Pops the page that holds w, wherever it stands (never the root);
    // false when w is in no pushed page.
    bool popPage(const QWidget *w, const QVariant &valore = {});
    void popToRoot();

signals:
    void stackChanged();

private:
    struct Voce {
        QWidget *pagina;
        VtAttesa<QVariant> esito;
        QList<QPointer<VtModal>> sospesi;
    };
    void rimuovi(size_t indice, const QVariant &valore);

    std::vector<Voce> m_voci;
};
