#pragma once

// Owner: the GUI thread.

#include "ControlAction.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

// A title together with the attributes its callers hand over. Only the foreground colour of the first character
// matters to ColorButton; the font is carried so that callers can pass what they built, and is ignored.
struct AttributedText
{
    QString text;
    QColor foregroundColor; // invalid: the text carries no colour
    std::optional<QFont> font;
};

// The flat push control of the sign-in screen (join) and the settings panel (confirm): a rounded rectangle of
// one colour with a centred one-line title. It has a normal, a pressed and a disabled look and sends its action
// once, when a press that began on it is released with the pointer inside it, or when it is activated from the
// keyboard (Space while it has the focus). It is a button to the accessibility tools, named by its title.
class ColorButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Look
    {
        Invalid,
        Normal,
        Pressed,
        Disabled
    };

    explicit ColorButton(QWidget *parent = nullptr);

    QString textString() const { return text(); }
    void setTextString(const QString &text) { setText(text); }
    QFont textFont() const { return m_textFont; }
    void setTextFont(const QFont &font);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &color) { m_textColor = color; }
    // Stored only: the title is always drawn centred.
    unsigned textAlignment() const { return m_textAlignment; }
    void setTextAlignment(unsigned alignment) { m_textAlignment = alignment; }

    // The fill of the normal look; the plain setter asks for no redraw.
    QColor backgroudColor() const { return m_backgroudColor; }
    void setBackgroudColor(const QColor &color) { m_backgroudColor = color; }
    // Stores a different colour and redraws.
    void setBackgroundColor(const QColor &color);

    // The title in the control's own colour and font, built afresh on every call.
    AttributedText displayString() const;
    // Takes the text and, when it carries one, the colour of the first character; the font stays textFont.
    void setDisplayString(const AttributedText &title);

    // The sender is the button itself. A target, when given, is not owned: once it has gone, nothing is sent.
    void setAction(ControlAction::Function action, QObject *target = nullptr)
    {
        m_action.set(std::move(action), target);
    }

    Look look() const;
    QColor effectBackgroundColor() const;
    // The fill of the normal look darkened as the pressed look shows it.
    static QColor pressedColor(const QColor &normal);
    static QColor disabledColor() { return QColor(144, 144, 144); }

    // Where the fill and the title go in a control of the given size, for a title of the given size.
    static QRectF fillRect(QSizeF bounds);
    static QPointF titleOrigin(QSizeF bounds, QSizeF titleSize);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont m_textFont;
    QColor m_textColor;
    QColor m_backgroudColor;
    unsigned m_textAlignment = 2;
    ControlAction m_action;
};
