// The shell's start, its loop, the windows as command bodies find them, and
// the work that other threads carry to the main thread. shell_impl.hpp
// names the files that hold the other concerns.

#include "gtk/gtk_shell.hpp"

#include "gtk/shell_impl.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvalis::shell {
namespace {

// How long a hidden window's page, and what else waits for the first shown
// window, wait for it at most.
constexpr guint kDeferredPageLimitMs = 5000;
// How often the ended children nobody waits for are looked for: one that two
// sweeps in a row find ended is reaped.
constexpr guint kOrphanSweepSeconds = 2;

}  // namespace

void GtkShell::Impl::post(std::function<void()> work) {
    std::lock_guard lock(queue_mutex);
    // Events sent after this work must reach the page after it.
    open_events.reset();
    queue.push_back(std::move(work));
    if (!drain_scheduled) {
        drain_scheduled = true;
        // Never run at once (as g_main_context_invoke would on the main
        // thread): the caller may be inside a handler, holding this lock.
        g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
    }
}

gboolean GtkShell::Impl::drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(impl->queue_mutex);
            // Held while the pages take a call of events: the release drains.
            if (impl->events_held) return G_SOURCE_REMOVE;
            if (impl->queue.empty()) {
                impl->drain_scheduled = false;
                return G_SOURCE_REMOVE;
            }
            work = std::move(impl->queue.front());
            impl->queue.pop_front();
        }
        work();
    }
}

AppContext build_context() {
    AppContext c;
    c.identifier = ORVALIS_APP_IDENTIFIER;
    c.windows = {kMainSpec, kBootSpec};
    c.schemes = {"orvalis"};
    c.assets = &AssetStore::embedded();
    return c;
}

GtkShell::GtkShell(AppContext context, ShellOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    impl_->context = std::move(context);
    impl_->options = std::move(options);
}

GtkShell::~GtkShell() {
    if (impl_->deferred_pages_timer != 0) g_source_remove(impl_->deferred_pages_timer);
    if (impl_->orphan_timer != 0) g_source_remove(impl_->orphan_timer);
}

gboolean GtkShell::Impl::on_orphan_sweep(gpointer data) {
    static_cast<Impl*>(data)->orphans.sweep();
    return G_SOURCE_CONTINUE;
}

void GtkShell::start(std::shared_ptr<app::Dispatcher> dispatcher) {
    impl_->dispatcher = std::move(dispatcher);
    // The default icon of every window: the logo at 48 x 48.
    if (auto png = impl_->context.assets->get("/logo-icon.png")) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* logo = gdk_pixbuf_loader_get_pixbuf(loader)) {
                impl_->icon = gdk_pixbuf_scale_simple(logo, 48, 48, GDK_INTERP_BILINEAR);
                gtk_window_set_default_icon(impl_->icon);
            }
        }
        g_object_unref(loader);
    }
    impl_->make_web_context();
    impl_->orphan_timer =
        g_timeout_add_seconds_full(G_PRIORITY_LOW, kOrphanSweepSeconds, &Impl::on_orphan_sweep, impl_.get(), nullptr);
    if (impl_->options.automation) {  // the driver asks for its web view
        impl_->first_window_shown();
        return;
    }
    // The shown windows load their page at once. A hidden one (main, behind
    // boot) waits until the first shown page has been laid out and mapped,
    // so that the boot page comes up with the web processes and the
    // processors to itself; it waits at most kDeferredPageLimitMs, and
    // showing it loads it at once. What waits for the first window
    // (after_first_window) runs then too.
    const bool any_shown = std::ranges::any_of(impl_->context.windows, &WindowSpec::visible);
    bool deferred = false;
    for (const auto& spec : impl_->context.windows) {
        const bool load_now = spec.visible || !any_shown;
        impl_->create(spec, {.shown = spec.visible, .page_at_once = load_now});
        deferred = deferred || !load_now;
    }
    if (deferred || any_shown)
        impl_->deferred_pages_timer = g_timeout_add(kDeferredPageLimitMs, &Impl::on_deferred_pages_limit, impl_.get());
    else impl_->first_window_shown();
}

void GtkShell::after_first_window(std::function<void()> work) {
    if (impl_->first_window_up) {
        work();
    } else {
        impl_->after_first_window.push_back(std::move(work));
    }
}

int GtkShell::run() {
    gtk_main();
    impl_->close_events();
    impl_->end_web_processes();
    kill_web_helpers();  // what WebKit's own end did not reach
    if (impl_->options.before_exit) impl_->options.before_exit();
    return impl_->exit_code;
}

std::shared_ptr<app::Window> GtkShell::window(std::string_view label) {
    {
        std::lock_guard lock(impl_->labels_mutex);
        if (std::find(impl_->labels.begin(), impl_->labels.end(), label) == impl_->labels.end()) return nullptr;
    }
    return make_window_handle(impl_.get(), std::string(label));
}

app::WindowResult GtkShell::create_window(std::string_view label) {
    const WindowSpec* spec = window_spec(label);
    if (spec == nullptr) return core::failure(fmt::format("unknown window `{}`", label));
    return impl_->on_main([this, spec]() -> app::WindowResult {
        if (impl_->find(spec->label)) return core::failure(fmt::format(fmt::runtime(kWindowExists), spec->label));
        impl_->create(*spec, {});
        return {};
    });
}

std::string GtkShell::version() const {
    return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

}  // namespace orvalis::shell
