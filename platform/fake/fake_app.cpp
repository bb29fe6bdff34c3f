#include "platform/fake/fake_app.hpp"

#include <spawn.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include "eventually.hpp"

extern char** environ;

namespace platform::fake {

class FakeWindow;
class FakeWebview;

struct FakeApp::Shared {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::thread::id main_thread = std::this_thread::get_id();
  std::deque<std::function<void()>> queue;
  // Counts page-call answers, so a wait for one wakes when a task thread gives it.
  std::uint64_t answers = 0;
  bool loop_ended = false;

  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::vector<std::string> window_order;
  std::map<std::string, std::shared_ptr<FakeWebview>, std::less<>> webviews;

  std::vector<Monitor> monitors{Monitor{"fake", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}};
  std::optional<std::size_t> primary = 0;
  std::optional<std::string> monitor_error;
  std::optional<std::string> creation_error;
  std::vector<HotKey> taken;
  std::vector<HotKey> registered;

  std::vector<Evaluation> evaluations;
  std::vector<GeometryChange> geometry;
  std::vector<Navigation> navigations;
  std::vector<WindowAction> actions;
  std::optional<int> exit_code;
  int restarts = 0;
  std::vector<std::vector<std::string>> replacements;
  std::optional<std::string> replacement_error;

  void act(std::string label, std::string action) {
    actions.push_back(WindowAction{std::move(label), std::move(action)});
  }
  std::optional<Monitor> primary_monitor() const {
    if (!primary || *primary >= monitors.size()) {
      return std::nullopt;
    }
    return monitors[*primary];
  }
  double scale() const {
    auto monitor = primary_monitor();
    return monitor ? monitor->scale_factor : 1.0;
  }
};

namespace {

using Shared = FakeApp::Shared;

Result<void> gone(const std::string& what, const std::string& label) {
  return fail(what + " " + label + " is gone");
}

}  // namespace

class FakeWebview final : public Webview, public std::enable_shared_from_this<FakeWebview> {
 public:
  FakeWebview(std::shared_ptr<Shared> shared, std::weak_ptr<FakeWindow> window, std::string label,
              WebviewOptions options, bool child)
      : shared_(std::move(shared)),
        window_(std::move(window)),
        label_(std::move(label)),
        options_(std::move(options)),
        child_(child),
        url_(app_url(options_.url)) {}

  const std::string& label() const override { return label_; }
  std::string window_label() const override;
  std::shared_ptr<Window> window() const override;
  std::string url() const override {
    std::lock_guard lock(shared_->mutex);
    return alive_ ? url_ : std::string();
  }

  Result<void> evaluate_script(std::string script) override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return gone("webview", label_);
    }
    shared_->evaluations.push_back(Evaluation{label_, std::move(script)});
    return {};
  }
  Result<void> show() override { return flag("webview_show", true); }
  Result<void> hide() override { return flag("webview_hide", false); }
  Result<void> focus() override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return gone("webview", label_);
    }
    shared_->act(label_, "webview_focus");
    return {};
  }
  Result<void> close() override;
  Result<void> set_position(LogicalPosition position) override {
    return place(GeometryKind::webview_position, position.x, position.y);
  }
  Result<void> set_size(LogicalSize size) override {
    return place(GeometryKind::webview_size, size.width, size.height);
  }

  // Under the shared mutex.
  bool alive_ = true;
  bool visible_ = true;
  std::shared_ptr<Shared> shared_;
  std::weak_ptr<FakeWindow> window_;
  std::string label_;
  WebviewOptions options_;
  bool child_;
  std::string url_;

 private:
  Result<void> flag(const char* action, bool visible) {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return gone("webview", label_);
    }
    visible_ = visible;
    shared_->act(label_, action);
    return {};
  }
  Result<void> place(GeometryKind kind, double a, double b) {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return gone("webview", label_);
    }
    if (!child_) {
      return fail("a window's own webview follows its window");
    }
    shared_->geometry.push_back(GeometryChange{label_, kind, a, b});
    return {};
  }
};

class FakeWindow final : public Window, public std::enable_shared_from_this<FakeWindow> {
 public:
  FakeWindow(std::shared_ptr<Shared> shared, std::weak_ptr<FakeApp> app, const WindowConfig& config)
      : shared_(std::move(shared)),
        app_(std::move(app)),
        label_(config.label),
        visible_(config.visible),
        always_on_top_(config.always_on_top),
        icon_(config.icon) {
    const double scale = shared_->scale();
    position_ = PhysicalPosition{static_cast<std::int32_t>(std::lround(config.x.value_or(0) * scale)),
                                 static_cast<std::int32_t>(std::lround(config.y.value_or(0) * scale))};
    size_ = PhysicalSize{static_cast<std::uint32_t>(std::lround(config.width * scale)),
                         static_cast<std::uint32_t>(std::lround(config.height * scale))};
    scale_ = scale;
  }

  const std::string& label() const override { return label_; }
  std::shared_ptr<Webview> webview() const override {
    std::lock_guard lock(shared_->mutex);
    for (const auto& webview : webviews_) {
      if (!webview->child_) {
        return webview;
      }
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<Webview>> webviews() const override {
    std::lock_guard lock(shared_->mutex);
    return {webviews_.begin(), webviews_.end()};
  }
  Result<std::shared_ptr<Webview>> add_child_webview(WebviewConfig config,
                                                     LogicalPosition position) override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return std::unexpected(Error{"window " + label_ + " is gone"});
    }
    if (shared_->creation_error) {
      return std::unexpected(Error{*shared_->creation_error});
    }
    if (shared_->webviews.contains(config.label) || shared_->windows.contains(config.label)) {
      return std::unexpected(Error{"a webview labelled " + config.label + " already exists"});
    }
    auto webview =
        std::make_shared<FakeWebview>(shared_, weak_from_this(), config.label, config.options, true);
    shared_->webviews.emplace(config.label, webview);
    webviews_.push_back(webview);
    shared_->act(config.label, "webview_created");
    shared_->geometry.push_back(
        GeometryChange{config.label, GeometryKind::webview_position, position.x, position.y});
    return std::shared_ptr<Webview>(webview);
  }

  Result<void> show() override { return flag("show", true); }
  Result<void> hide() override { return flag("hide", false); }
  Result<void> focus() override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return gone("window", label_);
    }
    shared_->act(label_, "focus");
    return {};
  }
  Result<void> close() override {
    auto app = app_.lock();
    if (!app) {
      return fail("the app is gone");
    }
    {
      std::lock_guard lock(shared_->mutex);
      if (!alive_) {
        return gone("window", label_);
      }
    }
    app->window_event(label_, WindowEventKind::close_requested);
    return {};
  }
  Result<void> destroy() override {
    {
      std::lock_guard lock(shared_->mutex);
      if (!alive_) {
        return gone("window", label_);
      }
      shared_->act(label_, "destroy");
    }
    finish();
    return {};
  }
  Result<bool> is_visible() const override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return std::unexpected(Error{"window " + label_ + " is gone"});
    }
    return visible_;
  }
  Result<PhysicalPosition> outer_position() const override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return std::unexpected(Error{"window " + label_ + " is gone"});
    }
    return position_;
  }
  Result<PhysicalSize> inner_size() const override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return std::unexpected(Error{"window " + label_ + " is gone"});
    }
    return size_;
  }
  Result<double> scale_factor() const override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return std::unexpected(Error{"window " + label_ + " is gone"});
    }
    return scale_;
  }
  Result<void> set_position(PhysicalPosition position) override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return gone("window", label_);
    }
    position_ = position;
    shared_->geometry.push_back(
        GeometryChange{label_, GeometryKind::position, double(position.x), double(position.y)});
    return {};
  }
  Result<void> set_size(PhysicalSize size) override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return gone("window", label_);
    }
    size_ = size;
    shared_->geometry.push_back(
        GeometryChange{label_, GeometryKind::size, double(size.width), double(size.height)});
    return {};
  }
  Result<void> set_always_on_top(bool on_top) override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return gone("window", label_);
    }
    always_on_top_ = on_top;
    shared_->act(label_, on_top ? "always_on_top" : "not_always_on_top");
    return {};
  }
  Result<std::optional<Monitor>> current_monitor() const override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->monitor_error) {
      return std::unexpected(Error{*shared_->monitor_error});
    }
    for (const auto& monitor : shared_->monitors) {
      const auto& b = monitor.bounds;
      if (position_.x >= b.x && position_.y >= b.y && position_.x < b.x + std::int64_t(b.width) &&
          position_.y < b.y + std::int64_t(b.height)) {
        return std::optional<Monitor>(monitor);
      }
    }
    return std::optional<Monitor>();
  }
  Result<std::optional<Monitor>> primary_monitor() const override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->monitor_error) {
      return std::unexpected(Error{*shared_->monitor_error});
    }
    return shared_->primary_monitor();
  }
  void on_event(WindowEventHandler handler) override {
    std::lock_guard lock(shared_->mutex);
    handlers_.push_back(std::make_shared<WindowEventHandler>(std::move(handler)));
  }
  Result<void> open_chooser(ChooserRequest request, ChooserHandler on_answer) override {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return gone("window", label_);
    }
    if (chooser_) {
      return fail("a chooser is already open on " + label_);
    }
    shared_->act(label_, "open_chooser");
    chooser_ = PendingChooser{std::move(request), std::move(on_answer)};
    return {};
  }
  // Takes the open chooser's handler out, so it answers once.
  std::optional<ChooserHandler> take_chooser() {
    std::lock_guard lock(shared_->mutex);
    if (!chooser_) {
      return std::nullopt;
    }
    auto handler = std::move(chooser_->on_answer);
    chooser_.reset();
    return handler;
  }

  // Runs the handlers without the lock; returns whether a close was prevented.
  bool dispatch(WindowEventKind kind) {
    std::vector<std::shared_ptr<WindowEventHandler>> handlers;
    {
      std::lock_guard lock(shared_->mutex);
      handlers = handlers_;
    }
    WindowEvent event(kind);
    for (const auto& handler : handlers) {
      (*handler)(event);
    }
    return event.close_prevented();
  }

  // Takes the window and its webviews out of the registry, then reports it destroyed.
  void finish() {
    {
      std::lock_guard lock(shared_->mutex);
      if (!alive_) {
        return;
      }
      alive_ = false;
      for (const auto& webview : webviews_) {
        webview->alive_ = false;
        shared_->webviews.erase(webview->label_);
      }
      webviews_.clear();
      shared_->windows.erase(label_);
      std::erase(shared_->window_order, label_);
    }
    // A chooser goes with its window and answers as cancelled.
    if (auto handler = take_chooser()) {
      (*handler)(ChooserAnswer{});
    }
    dispatch(WindowEventKind::destroyed);
  }

  struct PendingChooser {
    ChooserRequest request;
    ChooserHandler on_answer;
  };
  std::optional<PendingChooser> chooser_;

  std::shared_ptr<Shared> shared_;
  std::weak_ptr<FakeApp> app_;
  std::string label_;
  bool alive_ = true;
  bool visible_;
  bool always_on_top_;
  std::shared_ptr<const WindowIcon> icon_;
  PhysicalPosition position_;
  PhysicalSize size_;
  double scale_ = 1.0;
  std::vector<std::shared_ptr<FakeWebview>> webviews_;
  std::vector<std::shared_ptr<WindowEventHandler>> handlers_;

 private:
  Result<void> flag(const char* action, bool visible) {
    std::lock_guard lock(shared_->mutex);
    if (!alive_) {
      return gone("window", label_);
    }
    visible_ = visible;
    shared_->act(label_, action);
    return {};
  }
};

std::optional<ChooserRequest> FakeApp::chooser(std::string_view window_label) const {
  std::lock_guard lock(shared_->mutex);
  auto found = shared_->windows.find(window_label);
  if (found == shared_->windows.end() || !found->second->chooser_) {
    return std::nullopt;
  }
  return found->second->chooser_->request;
}

bool FakeApp::answer_chooser(std::string_view window_label, ChooserAnswer answer) {
  std::shared_ptr<FakeWindow> window;
  {
    std::lock_guard lock(shared_->mutex);
    auto found = shared_->windows.find(window_label);
    if (found == shared_->windows.end()) {
      return false;
    }
    window = found->second;
  }
  auto handler = window->take_chooser();
  if (!handler) {
    return false;
  }
  (*handler)(std::move(answer));
  return true;
}

std::string FakeWebview::window_label() const {
  auto window = window_.lock();
  return window ? window->label() : std::string();
}

std::shared_ptr<Window> FakeWebview::window() const {
  return window_.lock();
}

Result<void> FakeWebview::close() {
  std::lock_guard lock(shared_->mutex);
  if (!alive_) {
    return gone("webview", label_);
  }
  alive_ = false;
  shared_->webviews.erase(label_);
  if (auto window = window_.lock()) {
    std::erase_if(window->webviews_, [this](const auto& held) { return held.get() == this; });
  }
  shared_->act(label_, "webview_close");
  return {};
}

namespace {

class FakeResponder final : public Responder {
 public:
  FakeResponder(std::shared_ptr<PendingCall::State> state, std::shared_ptr<Shared> shared)
      : state_(std::move(state)), shared_(std::move(shared)) {}
  void resolve(support::json::Value value) override { answer(true, std::move(value)); }
  void reject(support::json::Value error) override { answer(false, std::move(error)); }
  void resolve_json_text(std::string text) override {
    auto value = support::json::parse(text, {.duplicates = support::json::DuplicateKeys::last_wins});
    if (!value) {
      answer(false, support::json::Value("malformed reply"));
      return;
    }
    answer(true, std::move(*value), std::move(text));
  }

 private:
  void answer(bool ok, support::json::Value value, std::optional<std::string> text = std::nullopt) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->reply.answered) {
        return;
      }
      state_->reply = Reply{true, ok, std::move(value), std::move(text)};
    }
    {
      std::lock_guard lock(shared_->mutex);
      ++shared_->answers;
    }
    shared_->changed.notify_all();
  }

  std::shared_ptr<PendingCall::State> state_;
  std::shared_ptr<Shared> shared_;
};

class FakeShortcuts final : public GlobalShortcuts {
 public:
  explicit FakeShortcuts(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Result<void> register_hot_key(const HotKey& hot_key) override {
    std::lock_guard lock(shared_->mutex);
    if (std::ranges::find(shared_->registered, hot_key) != shared_->registered.end()) {
      return fail("HotKey already registered: " + to_string(hot_key));
    }
    if (std::ranges::find(shared_->taken, hot_key) != shared_->taken.end()) {
      return fail("Failed to register hotkey: " + to_string(hot_key));
    }
    shared_->registered.push_back(hot_key);
    return {};
  }
  Result<void> unregister_hot_key(const HotKey& hot_key) override {
    std::lock_guard lock(shared_->mutex);
    if (std::erase(shared_->registered, hot_key) == 0) {
      return fail("HotKey not registered: " + to_string(hot_key));
    }
    return {};
  }
  bool is_registered(const HotKey& hot_key) const override {
    std::lock_guard lock(shared_->mutex);
    return std::ranges::find(shared_->registered, hot_key) != shared_->registered.end();
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::optional<Reply> PendingCall::reply() const {
  std::lock_guard lock(state->mutex);
  if (!state->reply.answered) {
    return std::nullopt;
  }
  return state->reply;
}

std::optional<Reply> PendingCall::wait(FakeApp& app, std::chrono::milliseconds limit) const {
  app.run_until([this] { return reply().has_value(); }, limit);
  return reply();
}

FakeApp::FakeApp(AppOptions options) : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  if (options_.on_second_instance) {
    services_.push_back("single-instance");
  }
  for (const auto& plugin : options_.plugins) {
    services_.push_back("plugin:" + plugin.name);
  }
  if (options_.on_shortcut) {
    shortcuts_ = std::make_unique<FakeShortcuts>(shared_);
    services_.push_back("global-shortcut");
  }
  if (options_.updater) {
    updater_ = std::make_unique<UpdaterService>(*options_.updater);
    services_.push_back("updater");
  }
}

FakeApp::~FakeApp() {
  // Windows and views hold the shared record that lists them; drop the lists so neither keeps the
  // other alive once the app is gone. They are released outside the lock.
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  std::map<std::string, std::shared_ptr<FakeWebview>, std::less<>> webviews;
  std::deque<std::function<void()>> queue;
  {
    std::lock_guard lock(shared_->mutex);
    windows.swap(shared_->windows);
    webviews.swap(shared_->webviews);
    queue.swap(shared_->queue);
  }
}

Result<void> FakeApp::run_on_main(std::function<void()> work) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->loop_ended) {
      return fail("the event loop has ended");
    }
    shared_->queue.push_back(std::move(work));
  }
  shared_->changed.notify_all();
  return {};
}

bool FakeApp::on_main_thread() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->main_thread == std::this_thread::get_id();
}

std::shared_ptr<Window> FakeApp::window(std::string_view label) const {
  std::lock_guard lock(shared_->mutex);
  auto found = shared_->windows.find(label);
  return found == shared_->windows.end() ? nullptr : found->second;
}

std::shared_ptr<Webview> FakeApp::webview(std::string_view label) const {
  std::lock_guard lock(shared_->mutex);
  auto found = shared_->webviews.find(label);
  return found == shared_->webviews.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Window>> FakeApp::windows() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& label : shared_->window_order) {
    out.push_back(shared_->windows.at(label));
  }
  return out;
}

Result<std::shared_ptr<Window>> FakeApp::create_window(WindowConfig config) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->creation_error) {
    return std::unexpected(Error{*shared_->creation_error});
  }
  if (shared_->windows.contains(config.label) || shared_->webviews.contains(config.label)) {
    return std::unexpected(Error{"a window labelled " + config.label + " already exists"});
  }
  if (!config.icon) {
    config.icon = options_.default_window_icon;
  }
  auto window =
      std::make_shared<FakeWindow>(shared_, std::static_pointer_cast<FakeApp>(shared_from_this()), config);
  auto webview = std::make_shared<FakeWebview>(shared_, window, config.label, config.webview, false);
  window->webviews_.push_back(webview);
  shared_->windows.emplace(config.label, window);
  shared_->window_order.push_back(config.label);
  shared_->webviews.emplace(config.label, webview);
  shared_->act(config.label, "created");
  return std::shared_ptr<Window>(window);
}

Result<std::optional<Monitor>> FakeApp::primary_monitor() const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->monitor_error) {
    return std::unexpected(Error{*shared_->monitor_error});
  }
  return shared_->primary_monitor();
}

Result<std::vector<Monitor>> FakeApp::monitors() const {
  std::lock_guard lock(shared_->mutex);
  if (shared_->monitor_error) {
    return std::unexpected(Error{*shared_->monitor_error});
  }
  return shared_->monitors;
}

GlobalShortcuts* FakeApp::global_shortcuts() {
  return shortcuts_.get();
}

UpdaterService* FakeApp::updater() {
  return updater_.get();
}

void FakeApp::exit(int code) {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->exit_code) {
      shared_->exit_code = code;
    }
  }
  shared_->changed.notify_all();
}

bool FakeApp::exiting() const {
  return exit_code().has_value();
}

Result<void> FakeApp::restart() {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->restarts;
    if (!shared_->exit_code) {
      shared_->exit_code = 0;
    }
  }
  shared_->changed.notify_all();
  return {};
}

Result<void> FakeApp::start_replacement(std::string program, std::vector<std::string> args) {
  std::vector<std::string> call{program};
  call.insert(call.end(), args.begin(), args.end());
  {
    std::lock_guard lock(shared_->mutex);
    shared_->replacements.push_back(call);
    if (shared_->replacement_error) {
      return fail(*shared_->replacement_error);
    }
  }
  std::vector<char*> argv;
  for (auto& arg : call) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
      spawned != 0) {
    return fail(std::string("cannot start the new program: ") + std::strerror(spawned));
  }
  return {};
}

std::vector<std::vector<std::string>> FakeApp::replacements() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->replacements;
}

void FakeApp::fail_replacements(std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  shared_->replacement_error = std::move(error);
}

int FakeApp::run() {
  run_until([this] { return exit_code().has_value(); }, std::chrono::hours(24));
  std::lock_guard lock(shared_->mutex);
  shared_->loop_ended = true;
  shared_->queue.clear();
  return shared_->exit_code.value_or(0);
}

std::size_t FakeApp::run_pending() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->main_thread = std::this_thread::get_id();
      if (shared_->queue.empty()) {
        return ran;
      }
      work = std::move(shared_->queue.front());
      shared_->queue.pop_front();
    }
    work();
    ++ran;
  }
}

bool FakeApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  velkor_test::Deadline deadline(limit);
  while (true) {
    // Taken before `done` is asked, so an answer given in between still ends the wait below.
    std::uint64_t answers = 0;
    {
      std::lock_guard lock(shared_->mutex);
      answers = shared_->answers;
    }
    run_pending();
    if (done()) {
      return true;
    }
    std::unique_lock lock(shared_->mutex);
    if (!shared_->changed.wait_until(
            lock, deadline.next_check(),
            [&] { return !shared_->queue.empty() || shared_->answers != answers; }) &&
        deadline.passed()) {
      lock.unlock();
      run_pending();
      return done();
    }
  }
}

PendingCall FakeApp::invoke(std::string_view webview_label, std::string command, InvokeBody body) {
  auto view = webview(webview_label);
  return invoke_as(webview_label, std::move(command), std::move(body), view ? view->url() : std::string());
}

PendingCall FakeApp::invoke_as(std::string_view webview_label, std::string command, InvokeBody body,
                               std::string url) {
  PendingCall call;
  auto view = webview(webview_label);
  auto responder = std::make_shared<FakeResponder>(call.state, shared_);
  if (!view) {
    responder->reject(support::json::Value("webview " + std::string(webview_label) + " is gone"));
    return call;
  }
  Invoke invoke;
  invoke.command = command;
  invoke.body = std::move(body);
  invoke.caller = Caller{view->window_label(), view->label(), std::move(url)};
  invoke.webview = view;
  invoke.responder = responder;
  if (options_.authorize_command && !options_.authorize_command(invoke)) {
    responder->reject(support::json::Value(command_not_allowed_text(command)));
    return call;
  }
  if (!options_.on_command || !options_.on_command(std::move(invoke))) {
    responder->reject(support::json::Value(command_not_found_text(command)));
  }
  return call;
}

bool FakeApp::navigate(std::string_view webview_label, std::string url) {
  auto view = std::static_pointer_cast<FakeWebview>(webview(webview_label));
  if (!view) {
    return false;
  }
  const bool allowed = !view->options_.on_navigation || view->options_.on_navigation(url);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->navigations.push_back(Navigation{view->label_, url, allowed, false});
    if (allowed) {
      view->url_ = url;
    }
  }
  if (allowed) {
    page_load(webview_label, PageLoadPhase::started);
    page_load(webview_label, PageLoadPhase::finished);
  }
  return allowed;
}

void FakeApp::request_new_window(std::string_view webview_label, std::string url) {
  auto view = std::static_pointer_cast<FakeWebview>(webview(webview_label));
  if (!view) {
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->navigations.push_back(Navigation{view->label_, url, false, true});
  }
  if (view->options_.on_new_window) {
    view->options_.on_new_window(url);
  }
}

void FakeApp::page_load(std::string_view webview_label, PageLoadPhase phase) {
  auto view = webview(webview_label);
  if (view && options_.on_page_load) {
    options_.on_page_load(view, PageLoadEvent{phase, view->url()});
  }
}

bool FakeApp::window_event(std::string_view window_label, WindowEventKind kind) {
  auto found = std::static_pointer_cast<FakeWindow>(window(window_label));
  if (!found) {
    return false;
  }
  if (kind == WindowEventKind::close_requested) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->act(found->label_, "close_requested");
    }
    const bool prevented = found->dispatch(kind);
    if (!prevented) {
      found->finish();
    }
    return prevented;
  }
  if (kind == WindowEventKind::destroyed) {
    found->finish();
    return false;
  }
  found->dispatch(kind);
  return false;
}

void FakeApp::second_instance(std::vector<std::string> args, std::string working_directory) {
  if (options_.on_second_instance) {
    options_.on_second_instance(*this, std::move(args), std::move(working_directory));
  }
}

bool FakeApp::press_shortcut(const HotKey& hot_key, ShortcutState state) {
  if (!shortcuts_ || !shortcuts_->is_registered(hot_key) || !options_.on_shortcut) {
    return false;
  }
  options_.on_shortcut(*this, hot_key, state);
  return true;
}

void FakeApp::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(shared_->mutex);
  shared_->monitors = std::move(monitors);
  shared_->primary = primary;
}

void FakeApp::fail_monitor_queries(std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  shared_->monitor_error = std::move(error);
}

void FakeApp::fail_window_creation(std::optional<std::string> error) {
  std::lock_guard lock(shared_->mutex);
  shared_->creation_error = std::move(error);
}

void FakeApp::set_taken_hot_keys(std::vector<HotKey> taken) {
  std::lock_guard lock(shared_->mutex);
  shared_->taken = std::move(taken);
}

std::vector<Evaluation> FakeApp::evaluations() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->evaluations;
}

std::vector<Evaluation> FakeApp::evaluations_in(std::string_view webview_label) const {
  std::lock_guard lock(shared_->mutex);
  std::vector<Evaluation> out;
  for (const auto& evaluation : shared_->evaluations) {
    if (evaluation.webview == webview_label) {
      out.push_back(evaluation);
    }
  }
  return out;
}

std::vector<GeometryChange> FakeApp::geometry() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->geometry;
}

std::vector<Navigation> FakeApp::navigations() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->navigations;
}

std::vector<WindowAction> FakeApp::actions() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->actions;
}

std::vector<HotKey> FakeApp::registered_hot_keys() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->registered;
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->exit_code;
}

std::shared_ptr<const WindowIcon> FakeApp::window_icon(std::string_view label) const {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->windows.find(std::string(label));
  return found == shared_->windows.end() ? nullptr : found->second->icon_;
}

int FakeApp::restarts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->restarts;
}

Result<std::shared_ptr<App>> FakeBackend::build(AppOptions options) {
  auto app = std::make_shared<FakeApp>(std::move(options));
  app_ = app;
  for (const auto& config : app->options().windows) {
    auto window = app->create_window(config);
    if (!window) {
      return std::unexpected(window.error());
    }
  }
  if (app->options().setup) {
    auto set_up = app->options().setup(*app);
    if (!set_up) {
      return std::unexpected(set_up.error());
    }
  }
  return std::shared_ptr<App>(app);
}

}  // namespace platform::fake
