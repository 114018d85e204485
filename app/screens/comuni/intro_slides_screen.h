#pragma once
// The six-slide introduction shown before the login screen until it has
// been finished or skipped once on this machine (and again from the profile
// screen on request). "Salta" and "Inizia" store the flag, then run onDone;
// the last slide suggests a separate account at the partner for the tax
// money and opens the partner's page.
#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class VtAnimazione;

struct Slide {
    QString icon;
    QString title;
    QString body;
    bool showMyposButton = false;
};

// One slide: the icon on a gradient square, the title, the text and, on
// the partner slide, the partner button with its note.
class VT_APP_EXPORT SlideView : public QWidget {
    Q_OBJECT
public:
    SlideView(const Slide &slide, std::function<void()> onMypos, QWidget *parent = nullptr);
};

class IntroPager;

class VT_APP_EXPORT IntroSlidesScreen : public QWidget {
    Q_OBJECT
public:
    static const QList<Slide> &slides();

    explicit IntroSlidesScreen(std::function<void()> onDone, QWidget *parent = nullptr);

    int page() const { return m_page; }
    // Moves the pager to a slide, as a swipe does (tests).
    void vaiA(int pagina, bool animato = true);

private:
    QCoro::Task<void> _fine();
    QCoro::Task<void> _apriMypos();
    void setPage(int pagina);

    std::function<void()> m_onDone;
    IntroPager *m_pager = nullptr;
    QList<QWidget *> m_indicatori;
    QList<VtAnimazione *> m_larghezze;
    QPushButton *m_avanti = nullptr;
    int m_page = 0;
    bool m_finendo = false;
};
