/*
 * Turns a JSON layout into live components on a form. ReadLayout parses the text, then a Reader
 * applies the form's own settings, creates the listed components and walks the nested controls
 * recursively; each object is created, named, registered with the form and then given its
 * properties and events. Event names become callbacks through the lookup the caller supplies.
 * References between components are resolved last, once the whole tree exists. Unknown classes,
 * properties, events and handlers raise ELayoutError, which leaves the form partly built.
 */
#include "app/layout_reader.h"
#include "browse/directory_list_box.h"
#include "browse/drive_combo_box.h"
#include "browse/file_list_box.h"
#include "display/image_control.h"
#include "platform/controls.h"
#include "platform/exceptions.h"
#include "platform/scroll_box.h"
#include "platform/timer.h"
#include "platform/toolbar.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

namespace {

using ControlFactory = std::function<TControl*()>;

// The class names a layout may use under "controls". A new control class needs an entry here, or
// Controls rejects it as unknown.
const std::map<QString, ControlFactory>& ControlClasses()
{
    // Built on the first call and shared afterwards; each factory call makes a new object.
    static const std::map<QString, ControlFactory> classes = {
        {"TPanel", [] { return new TPanel; }},
        {"TScrollBox", [] { return new TScrollBox; }},
        {"TImage", [] { return new TImage; }},
        {"TLabel", [] { return new TLabel; }},
        {"TBevel", [] { return new TBevel; }},
        {"TComboBox", [] { return new TComboBox; }},
        {"TCheckBox", [] { return new TCheckBox; }},
        {"TToolBar", [] { return new TToolBar; }},
        {"TToolButton", [] { return new TToolButton; }},
        {"TFileListBox", [] { return new TFileListBox; }},
        {"TDirectoryListBox", [] { return new TDirectoryListBox; }},
        {"TDriveComboBox", [] { return new TDriveComboBox; }},
    };
    return classes;
}

// Holds references to the form and the lookup, so it must not outlive ReadLayout's arguments.
class Reader {
public:
    Reader(TForm& form, const HandlerLookup& handlers) : form_(form), handlers_(handlers) {}

    void Settings(TComponent& c, const QJsonObject& o, const QString& cls)
    {
        // A missing "properties" or "events" gives an empty object, so its loop does nothing.
        // QJsonObject iterates in key order, not in the order written: Height is applied before
        // Width wherever each stands in the layout.
        const QJsonObject props = o.value("properties").toObject();
        for (auto it = props.begin(); it != props.end(); ++it)
            if (!c.SetProperty(it.key(), it.value()))
                throw ELayoutError(
                    QStringLiteral("Layout: %1 (%2) has no property %3 of that value").arg(c.Name, cls, it.key()));
        const QJsonObject events = o.value("events").toObject();
        for (auto it = events.begin(); it != events.end(); ++it) {
            // A value that is not a string turns into an empty name and goes to the lookup like
            // any other.
            const QString handlerName = it.value().toString();
            const std::optional<TEventHandler> handler = handlers_(handlerName);
            if (!handler)
                throw ELayoutError(
                    QStringLiteral("Layout: unknown handler %1 for %2.%3").arg(handlerName, c.Name, it.key()));
            if (!c.SetEvent(it.key(), *handler))
                throw ELayoutError(QStringLiteral("Layout: %1 (%2) has no event %3 for handler %4")
                                       .arg(c.Name, cls, it.key(), handlerName));
        }
    }

    void Components(const QJsonArray& list)
    {
        for (const auto& v : list) {
            const QJsonObject o = v.toObject();
            const QString cls = o.value("class").toString();
            TComponent* c = nullptr;
            // An image list is kept in owned_ until the holder takes it; a timer is given the form
            // at construction instead.
            if (cls == "TImageList") c = owned(new TImageList);
            else if (cls == "TTimer") c = new TTimer(&form_);
            else throw ELayoutError(QStringLiteral("Layout: unknown class %1").arg(cls));
            // Named before Settings, whose error texts quote the name.
            c->Name = o.value("name").toString();
            form_.AddComponent(c);
            Settings(*c, o, cls);
        }
    }

    void Controls(TWinControl& parent, const QJsonArray& list)
    {
        for (const auto& v : list) {
            const QJsonObject o = v.toObject();
            const QString cls = o.value("class").toString();
            auto it = ControlClasses().find(cls);
            if (it == ControlClasses().end()) throw ELayoutError(QStringLiteral("Layout: unknown class %1").arg(cls));
            TControl* c = it->second();
            c->Name = o.value("name").toString();
            c->setObjectName(c->Name);
            parent.InsertControl(c);
            form_.AddComponent(c);
            Settings(*c, o, cls);
            // Children are read after their parent's own settings, just as the form's come before
            // its controls. The key alone demands a TWinControl: even an empty "controls" array
            // raises on another class.
            if (o.contains("controls")) {
                auto* w = dynamic_cast<TWinControl*>(c);
                if (!w) throw ELayoutError(QStringLiteral("Layout: %1 cannot hold controls").arg(c->Name));
                Controls(*w, o.value("controls").toArray());
            }
        }
        // Runs once for each parent, after all its children and their subtrees are in place.
        parent.RestackChildren();
    }

private:
    TComponent* owned(TComponent* c)
    {
        owned_.emplace_back(c);
        return c;
    }
    TForm& form_;
    const HandlerLookup& handlers_;
    std::vector<std::unique_ptr<TComponent>> owned_;

public:
    // Leaves the reader's list empty, so the reader's end destroys nothing that was handed over.
    std::vector<std::unique_ptr<TComponent>> TakeOwned() { return std::move(owned_); }
};

} // namespace

// Components without a widget are owned by the form through this holder.
class OwnedComponents : public QObject {
public:
    std::vector<std::unique_ptr<TComponent>> items;
};

void ReadLayout(TForm& form, const QByteArray& layout, const HandlerLookup& handlers)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(layout, &error);
    if (doc.isNull() || !doc.isObject())
        throw ELayoutError(QStringLiteral("Layout: %1 at offset %2").arg(error.errorString()).arg(error.offset));
    const QJsonObject root = doc.object();
    form.Name = root.value("name").toString();
    form.setObjectName(form.Name);
    // The form registers itself too, so loops over its components, such as those for density and
    // references, reach it as well.
    form.AddComponent(&form);

    Reader reader(form, handlers);
    // The form's own settings first: its font is what children inherit.
    reader.Settings(form, root, root.value("class").toString());
    reader.Components(root.value("components").toArray());
    reader.Controls(form, root.value("controls").toArray());
    auto* holder = new OwnedComponents;
    holder->setParent(&form);
    holder->items = reader.TakeOwned();

    // Done after all reading, so a component may refer to one that stands later in the layout.
    const auto find = [&form](const QString& name) { return form.FindComponent(name); };
    for (TComponent* c : form.Components()) c->ResolveReferences(find);
}
