#include "app/shell/application.hpp"
#include "app/runtime/state_services.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/desktop/daily_photo_run.hpp"
#include "app/folders/folder_suggestions.hpp"
#include "app/shell/command_transport.hpp"
#include "app/shell/page_origin.hpp"
#include "app/shell/data_folder.hpp"
#include "app/runtime/media_route.hpp"
#include "app/runtime/settings.hpp"
#include "app/saver/saver_run.hpp"
#include "app/windows/window_menu_commands.hpp"
#include "app/shell/setup.hpp"
#include "app/windows/page_commands.hpp"
#include "app/shell/shell_context.hpp"
#include "core/data_layout.hpp"
#include "core/environment.hpp"
#include "core/held_mutex.hpp"
#include "core/http_client.hpp"
#include "core/idle_memory.hpp"
#include "core/log.hpp"
#include "index/statement_costs.hpp"
#include "platform/event_loop.hpp"
#include "platform/local_server.hpp"
#include "platform/main_window.hpp"
#include "platform/saver_windows.hpp"
#include "platform/single_instance.hpp"
#include "platform/web_views.hpp"

namespace moxel::app {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitBadCommandLine = 2;
constexpr char kNoDisplayMessage[] =
    "Moxel found no display to open its window on, so it serves its pages without one.";

// Events go to every open event stream; before the server runs there is nobody to tell. Once
// `attach(nullptr)` has returned no event is on its way into the server, so it may be stopped.
class ServerEvents final : public EventSink {
 public:
  void attach(platform::LocalServer* server) {
    core::WriterLock lock(server_mutex_);
    server_ = server;
  }
  void emit(std::string_view name, const std::string& json_payload) override {
    core::SharedLock lock(server_mutex_);
    if (server_ != nullptr) server_->broadcast(std::string(name), json_payload);
  }

 private:
  // Held shared for each event sent, so that attach(nullptr) waits for those on their way.
  core::SharedMutex server_mutex_;
  platform::LocalServer* server_ MOXEL_GUARDED_BY(server_mutex_) = nullptr;
};

// The built front end: $MOXEL_UI_DIR, else ui/dist in the nearest folder above the program
// (a build tree sits inside the source tree), else ui/dist beside the program.
std::filesystem::path front_end_folder(const EnvLookup& env) {
  if (auto chosen = env(core::kEnvUiDir)) return *chosen;
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "ui/dist";
  for (auto folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / "ui" / "dist" / "index.html", ec)) return folder / "ui" / "dist";
    if (folder == folder.root_path()) break;
  }
  return program.parent_path() / "ui" / "dist";
}

void print_error(const std::string& text) { core::log_line(text); }

// The one line a person (or a test) reads to reach a window-less run.
void print_ready_line(const std::string& url) {
  std::printf("Moxel is ready at %s\n", url.c_str());
  std::fflush(stdout);
}

// This process's threads other than the calling one, by id, with their names.
std::map<std::string, std::string> other_threads() {
  std::map<std::string, std::string> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  const std::string self = std::to_string(gettid());
  while (dirent* entry = readdir(tasks)) {
    const std::string id = entry->d_name;
    if (id == "." || id == ".." || id == self) continue;
    std::ifstream comm("/proc/self/task/" + id + "/comm");
    std::getline(comm, threads[id]);
  }
  closedir(tasks);
  return threads;
}

// Every service has stopped and joined its threads by the end of the run; one still running is a
// thread that nobody owns. Threads that the libraries start for themselves and never end are left
// out: those already running when the program began, and GLib's worker, started on first use of
// its main loop, and the dconf worker that GSettings starts on first use of the desktop settings.
void report_surviving_threads(const std::map<std::string, std::string>& at_start) {
  std::string survivors;
  for (const auto& [id, name] : other_threads())
    if (at_start.count(id) == 0 && name != "gmain" && name != "dconf worker")
      survivors.append(" ").append(id).append(" (").append(name).append(")");
  if (!survivors.empty()) print_error("[shell] threads still running at the end of the run:" + survivors);
}

// Where the run that holds the data folder listens: the runtime folder its lock names, when that
// folder is private to this user, else this start's own.
std::filesystem::path running_instance_folder(const std::filesystem::path& data_lock,
                                              const core::Result<std::filesystem::path>& own) {
  if (auto noted = platform::read_lock_note(data_lock); noted && !platform::not_private_folder(*noted)) return *noted;
  return own.ok() ? *own : std::filesystem::path();
}

// The exit code of a command line that starts nothing: a faulty one, or one that asks what the
// program is. Asking, or misspelling an option, touches nothing: no data folder is made.
std::optional<int> answer_without_running(const core::Result<CommandLine>& line) {
  if (!line.ok()) {
    print_error(core::user_message(line.error()));
    std::fputs(usage_text().c_str(), stderr);
    return kExitBadCommandLine;
  }
  if (line->unknown) {
    print_error("moxel: unknown option " + *line->unknown);
    std::fputs(usage_text().c_str(), stderr);
    return kExitBadCommandLine;
  }
  if (line->help || line->version) {
    if (line->help) std::fputs(usage_text().c_str(), stdout);
    else std::printf("Moxel %s\n", app_version_text().c_str());
    std::fflush(stdout);
    return 0;
  }
  if (line->screen_saver == ScreenSaverMode::Preview) return 0;
  return std::nullopt;
}

// A refusal already says, in the user's words, what stopped the start and what to do.
void print_setup_failure(const core::CoreError& failed) {
  print_error(failed.kind() == core::ErrorKind::Invalid ? failed.detail() : "Failed to setup app: " + failed.detail());
}

// Why a start ends that cannot take the data folder's lock, naming the lock.
std::string lock_refusal(const std::filesystem::path& lock, const core::CoreError& error) {
  if (error.kind() == core::ErrorKind::Unsupported)
    return "Moxel cannot start: " + lock.string() +
           " is not a regular file, so Moxel cannot make sure that it runs only once for this data folder. Remove "
           "it and start Moxel again.";
  return "Moxel cannot start: it cannot take its lock " + lock.string() + " (" + core::error_display(error) +
         "), so it cannot make sure that it runs only once for this data folder.";
}

// Takes the data folder's lock and the runtime folder's guard for an ordinary start. When another
// run holds the data folder, that run is asked to come forward (or, without a window, where it
// listens) and the exit code is given back; so it is when the lock cannot be taken.
std::optional<int> hold_instance(const std::filesystem::path& data_lock_path,
                                 const core::Result<std::filesystem::path>& lock_folder, const std::string& guard_name,
                                 bool headless, std::unique_ptr<platform::HeldLock>& data_lock,
                                 std::unique_ptr<platform::InstanceGuard>& guard) {
  auto taken = platform::take_lock(data_lock_path);
  // Without the data folder's lock nothing would keep a start given another runtime folder from
  // running beside this one on the same library, so the start ends. Whatever stands in the lock's
  // place is left as it is: it is not ours to move.
  if (!taken.ok()) {
    print_error(lock_refusal(data_lock_path, taken.error()));
    return kExitFailure;
  }
  bool running_elsewhere = *taken == nullptr;
  if (*taken) data_lock = std::move(taken).value();
  if (!running_elsewhere && lock_folder.ok()) {
    auto claim = platform::claim_instance(*lock_folder, guard_name);
    if (claim.ok() && *claim) guard = std::move(claim).value();
    else if (claim.ok()) running_elsewhere = true;
    else print_error("[shell] no single-instance guard: " + core::error_display(claim.error()));
  } else if (!running_elsewhere) {
    print_error("[shell] no single-instance guard: " + core::error_display(lock_folder.error()));
  }
  if (!running_elsewhere) return std::nullopt;
  const std::filesystem::path ask_in = running_instance_folder(data_lock_path, lock_folder);
  if (!headless) {
    platform::ask_running_instance_to_raise(ask_in, guard_name);
    return 0;
  }
  // Without a window the person who started us learns where the running instance is.
  auto running = platform::ask_running_instance_address(ask_in, guard_name);
  if (!running) {
    print_error("Moxel already runs for this data folder, but it did not say where.");
    return kExitFailure;
  }
  print_ready_line(*running);
  return 0;
}

// The shell's part of the run, its services provided. The main window, and the address it opens,
// come later: the shell reads them when asked.
ShellContext make_shell_context(const std::filesystem::path& data_dir, const std::shared_ptr<ServerEvents>& events,
                                Services& registry, platform::EventLoop& loop,
                                const std::unique_ptr<platform::MainWindow>& window, const std::string& launch_url,
                                bool windowed) {
  ShellContext shell;
  shell.data_dir = data_dir;
  shell.events = events;
  shell.services = &registry;
  shell.loop = &loop;
  shell.raise_main_window = [&window] {
    if (window) window->raise();
    else core::log_line("[shell] another start asked to raise the main window");
  };
  shell.quit = [&loop] { loop.quit(); };
  shell.window_menu = [&window]() -> platform::WindowMenu* { return window ? window->menu() : nullptr; };
  if (windowed) {
    shell.windows = platform::make_gtk_app_windows([&launch_url] { return launch_url; },
                                                   [&window] { return window ? window->ops() : nullptr; });
  }
  shell.file_chooser = platform::make_file_chooser(data_dir, windowed);
  shell.folder_searches = std::make_shared<FolderSearches>();
  provide_shell_services(shell);
  return shell;
}

// The screen saver may run beside an open instance, which holds the page's address and the web
// view's storage: it serves elsewhere, keeps no web data and leaves the note alone. A port named
// on the command line is taken as it is.
bool keeps_page_origin(const CommandLine& line) { return line.screen_saver != ScreenSaverMode::Run; }

platform::LocalServerOptions server_options(const CommandLine& line, const EnvLookup& env,
                                            const std::filesystem::path& data_dir) {
  platform::LocalServerOptions options;
  options.port = line.port.value_or(0);
  if (auto earlier = earlier_page_origin(data_dir); earlier && keeps_page_origin(line)) {
    options.earlier_address = earlier->address;
    options.earlier_port = earlier->port;
  }
  options.front_end_folder = front_end_folder(env);
  options.own_loopback_address = true;
  set_command_body_limits(options);
  return options;
}

void note_where_served(const CommandLine& line, const std::filesystem::path& data_dir,
                       const platform::LocalServer& server) {
  if (!keeps_page_origin(line) || line.port) return;
  core::log_if_failed(note_page_origin(data_dir, PageOrigin{server.address(), server.port()}),
                      "[shell] noting where the pages are served");
}

void keep_web_data(const CommandLine& line, const std::filesystem::path& data_dir) {
  if (keeps_page_origin(line)) platform::keep_web_data_in(core::data_layout::web_view_folder(data_dir));
}

// A later start asks this run, through the guard's socket, to bring its window forward; the data
// folder's lock names that socket's folder for a start that was given another runtime folder.
void listen_for_later_starts(platform::InstanceGuard& guard, platform::HeldLock* data_lock,
                             const core::Result<std::filesystem::path>& lock_folder, platform::EventLoop& loop,
                             const ShellContext& shell, platform::LocalServer& server) {
  auto listening = guard.listen_for_raise([&loop, &shell] { loop.post(shell.raise_main_window); },
                                          [&server] { return server.launch_url(); });
  if (!listening.ok()) print_error("[shell] cannot listen for later starts: " + core::error_display(listening.error()));
  else if (data_lock)
    core::log_if_failed(data_lock->write_note(lock_folder->string()),
                        "[shell] noting where later starts find this run");
}

// SIGINT and SIGTERM end the loop, and ask the services' long work to end the moment they come.
std::shared_ptr<EarlyStops> end_on_termination_signals(platform::EventLoop& loop) {
  auto early_stops = std::make_shared<EarlyStops>();
  loop.quit_on_termination_signals([early_stops] { early_stops->ask_all(); });
  return early_stops;
}

// The whole run; `windowed` tells whether a window was opened.
int run_program(const std::vector<std::string>& argv, const EnvLookup& env, bool& windowed) {
  auto line = read_command_line(argv);
  if (auto ended = answer_without_running(line)) return *ended;
  core::log_test_variables();
  if (auto refused = refused_stand_in(core::process_environment_as_set())) {
    print_error(*refused);
    return kExitFailure;
  }
  const bool saver = line->screen_saver == ScreenSaverMode::Run;

  auto data_dir = resolve_data_folder(*line, env);
  if (!data_dir.ok()) {
    print_error("Failed to setup app: " + data_dir.error().detail());
    return kExitFailure;
  }
  if (line->daily_photo) return desktop::run_daily_photo_process(*data_dir);

  // Made private first: the instance lock may live inside it. Its databases wait for the lock.
  if (auto made = make_data_folder(*data_dir); !made.ok()) {
    print_error("Failed to setup app: " + made.error().detail());
    return kExitFailure;
  }

  // One ordinary instance per data folder; a later start brings the running one forward. The data
  // folder's own lock decides, whatever runtime folder each start was given; the guard in the
  // runtime folder holds the socket through which the running one is asked, and the data folder's
  // lock names that folder for a start that was given another one.
  const std::string guard_name = instance_guard_name(*data_dir);
  // The screen saver starts even beside an open instance, so it takes no guard.
  std::unique_ptr<platform::HeldLock> data_lock;
  std::unique_ptr<platform::InstanceGuard> guard;
  const std::filesystem::path data_lock_path = core::data_layout::instance_lock(*data_dir);
  auto lock_folder = platform::runtime_folder(core::data_layout::run_folder(*data_dir));
  if (!saver) {
    if (auto ended = hold_instance(data_lock_path, lock_folder, guard_name, line->headless, data_lock, guard))
      return *ended;
  }

  platform::EventLoop loop;
  const std::shared_ptr<EarlyStops> early_stops = end_on_termination_signals(loop);
  windowed = !line->headless && platform::open_display();
  if (windowed) keep_web_data(*line, *data_dir);
  // Without a display the run still serves its pages; whoever started it learns why no window
  // came, and where the pages are, from the ready line below.
  if (!line->headless && !windowed) print_error(kNoDisplayMessage);

  auto events = std::make_shared<ServerEvents>();
  Services registry;  // the run's services, the shell's own first
  std::unique_ptr<platform::MainWindow> window;
  std::unique_ptr<platform::SaverWindows> saver_windows;

  std::string launch_url;  // known once the server runs, before any window opens
  ShellContext shell = make_shell_context(*data_dir, events, registry, loop, window, launch_url, windowed);
  std::shared_ptr<CommandHandler> commands = make_command_handler(shell);
  const MediaRoutes routes = make_media_routes(shell);
  StateLookup state_lookup = [&registry] { return route_services(registry); };

  const platform::LocalServerOptions options = server_options(*line, env, *data_dir);
  platform::LocalServer server(
      options, serial_command_transport(loop, commands),
      [&routes, &registry, state_lookup](platform::MediaRequest request, platform::MediaResponder respond) {
        route_media_request(routes, state_lookup, std::move(request), std::move(respond), &registry);
      });
  if (auto started = server.start(); !started.ok()) {
    print_error("Failed to setup app: " + core::error_display(started.error()));
    return kExitFailure;
  }
  events->attach(&server);
  launch_url = server.launch_url();
  note_where_served(*line, *data_dir, server);

  std::unique_ptr<RunningServices> services;
  int exit_code = 0;

  if (guard) listen_for_later_starts(*guard, data_lock.get(), lock_folder, loop, shell, server);

  // The window comes first and set-up after it, so the front end is on screen while set-up runs.
  loop.post([&] {
    if (windowed && saver) saver_windows = platform::open_saver_windows(server.launch_url(), [&loop] { loop.quit(); });
    else if (windowed)
      window = platform::open_main_window(
          server.launch_url(), [&loop] { loop.quit(); },
          [events](const std::string& id) { emit_event(*events, kMenuChosenEvent, MenuChosen{id}); });
    loop.post([&] {
      SetupContext context{*data_dir, saver, events, &registry};
      auto ready = setup_app(context, early_stops);
      if (!ready.ok()) {
        print_setup_failure(ready.error());
        exit_code = kExitFailure;
        loop.quit();
        return;
      }
      services = std::move(ready).value();
      if (saver) append_saver_log(*data_dir, saver_start_text(argv));
      if (!windowed) print_ready_line(server.launch_url());
    });
  });

  loop.run();
  // The end, in the reverse order of the start. Exchanges with outside services end first, so
  // that none that is slow to answer holds the end; the commands waiting on them answer their
  // failure, while local work (database writes among it) finishes as usual. Commands still
  // waiting for the loop learn that they will not run; later starts are no longer listened for;
  // the replies on threads of their own end; set-up's services stop, each joining its threads,
  // so that no event is sent once the server goes; the instance lock is let go last.
  core::end_outside_transfers();
  early_stops->ask_all();  // however the run ends: no service then waits for long work
  loop.close();
  if (guard) guard->stop_listening();
  routes.reply_threads->stop();
  shell.folder_searches->stop();
  services.reset();
  window.reset();
  events->attach(nullptr);
  server.stop();
  guard.reset();
  data_lock.reset();
  return exit_code;
}

}  // namespace

int run_application(const std::vector<std::string>& argv, const EnvLookup& env) {
  core::hand_back_large_frees();
  // A run-time may start a thread of its own when the first thread is made (ThreadSanitizer's
  // background thread does); one thread made and joined first puts it among those of the start.
  std::thread([] {}).join();
  const auto at_start = other_threads();
  bool windowed = false;
  const int exit_code = run_program(argv, env, windowed);
#ifdef MOXEL_TEST_SEAMS
  index::write_run_statement_costs();
#endif
  // Under a window, WebKit and the graphics drivers keep threads of their own until the process ends.
  if (!windowed) report_surviving_threads(at_start);
  return exit_code;
}

}  // namespace moxel::app
