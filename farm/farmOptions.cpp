/*
 * Turns the command line into a FarmOptions value, or into a message saying what is wrong with it.
 * The commands and their options are first declared to CLI11, bound to the fields of a single
 * FarmOptions, so that parsing the words fills it in directly. Checks that the declarations do not
 * make come afterwards: which command was given, words left over, capture options that must agree,
 * and a missing job folder. The first problem found ends the parse and is returned as a failed
 * result. The helpers in the unnamed namespace only word those messages.
 */
#include "farmOptions.h"

#include <vector>

#include "commandLine.h"

namespace {
const char* const DESCRIPTION
    = "kelvane-farm: renders a Kelvane demo offline over many processes or a Slurm cluster\n"
      "Renders the demo like kelvane-capture, in the folder of its .track files, as segments drawn in\n"
      "parallel (here, or as a Slurm job array) and joined into one video: the frames, their times and the\n"
      "sound of a single capture, and at --crf 0 its very pictures.";
// Names only the commands a person types, for the messages about a missing or unknown command;
// segment and join are accepted but not listed.
const char* const COMMANDS = "run, submit, status or resume";

std::string inQuotes(const std::string& text)
{
    return "'" + text + "'";
}

// A word the command does not take, said as what it is: what the farm's
// tasks cannot be asked for, an option another command takes, or a stray word.
std::string extraProblem(const std::string& word, const std::string& command)
{
    // The exact words are tested before the general test for a leading dash, which would otherwise
    // report them as unknown options. The hint about --gpus-per-task is added for submit alone,
    // the one command that declares it.
    if (word == "--device" || word == "--list-devices")
        return word + ": the farm's tasks draw on the GPU Slurm gives them, or on the default display"
            + (command == "submit" ? " (ask for GPUs with --gpus-per-task)" : "");
    if (word == "--png")
        return "--png: the farm writes a video (.mp4 or .mkv), not PNG frames";
    // A lone "-" has size 1 and so counts as a stray word, not as an option.
    if (word.size() > 1 && word[0] == '-')
        return "unknown option " + inQuotes(word) + " for " + command + " (see --help)";
    return commandLine::unexpected(word);
}
}

Result<FarmOptions> FarmOptions::parse(int argc, const char* const* argv)
{
    // Declared before the app, and so destroyed after it: the options below keep references to its
    // fields and write through them during the parse.
    FarmOptions options;
    CLI::App app{DESCRIPTION, "kelvane-farm"};
    commandLine::setUp(app, "kelvane-farm " KELVANE_VERSION);
    // --help and --version after a command as before it.
    app.fallthrough();
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    struct Entry {
        CLI::App* app;
        Command command;
    };
    // The order matters: run, submit, resume and segment are picked out by index below (0, 1, 3
    // and 4), so a new entry in between means changing those indices.
    const Entry commands[] = {
        {app.add_subcommand("run",
                            "the segments as processes on this machine, J at a time, then the join; waits, "
                            "showing the render's progress"),
         Command::Run},
        {app.add_subcommand("submit", "a Slurm job array of N segment tasks and a join job after them; prints the ids"),
         Command::Submit},
        {app.add_subcommand("status",
                            "frames done of all, frames per second and time left; each segment's state "
                            "(done, running, pending, missing, failed, cancelled, damaged), its frames done "
                            "and where it runs; the join's"),
         Command::Status},
        {app.add_subcommand("resume",
                            "runs again the segments that are missing, failed, cancelled or damaged, then "
                            "the join, from the job's own copy of the demo, made when it began (status and "
                            "resume say what changed since)"),
         Command::Resume},
        // The tasks' own commands, which a person does not type: not in the help.
        {app.add_subcommand("segment", "")->group(""), Command::Segment},
        {app.add_subcommand("join", "")->group(""), Command::Join},
    };
    // An empty group is what hides segment and join from the help, so only commands with a group
    // are moved to the new heading.
    for (const Entry& entry : commands)
        if (!entry.app->get_group().empty())
            entry.app->group("Commands");
    CLI::App& run = *commands[0].app;
    CLI::App& submit = *commands[1].app;
    CLI::App& resume = *commands[3].app;

    // Both commands write to the same fields; the comparison with &run only chooses the help text,
    // as their default number of segments differs.
    for (CLI::App* render : {&run, &submit}) {
        render
            ->add_option_function<int>(
                "--segments", [&options](int count) { options.segments = count; },
                render == &run
                    ? "how many pieces (default: one per process)"
                    : "how many pieces (default: one per " + std::to_string(SECONDS_PER_SEGMENT) + " s of video)")
            ->type_name("N")
            ->check(commandLine::atLeast(1));
        render
            ->add_option("--job-dir", options.jobDir,
                         "the job's folder, on storage every node sees (default: OUTPUT.farm)")
            ->type_name("DIR")
            ->check(commandLine::value());
        CaptureOptions::declare(*render, options.capture, false);
    }
    run.add_option("-j", options.jobs, "segments at a time (default: the number of cores)")
        ->type_name("J")
        ->check(commandLine::atLeast(1));
    submit.add_option("--partition", options.partition, "sbatch's --partition for every task (default: the cluster's)")
        ->type_name("P")
        ->check(commandLine::value());
    submit.add_option("--time", options.timeLimit, "sbatch's --time for every task (default: the partition's)")
        ->type_name("T")
        ->check(commandLine::value());
    submit
        .add_option("--mem", options.memory,
                    "sbatch's --mem for every task (default: the measured peak of one task at the job's size)")
        ->type_name("M")
        ->check(commandLine::value());
    submit
        .add_option("--gpus-per-task", options.gpusPerTask,
                    "each segment task asks Slurm for N GPUs (--gres=gpu:N) and draws on the first; the join draws "
                    "nothing and asks for none")
        ->type_name("N")
        ->check(commandLine::atLeast(1));
    submit.add_flag("--wait", options.wait, "wait for the output, showing the render's progress");
    resume.add_flag("--wait", options.wait, "wait for the output, showing the render's progress");
    resume.add_flag("--fresh", options.fresh,
                    "a new render of the project as it is now, with the same options, in place of the job; the old "
                    "one's tasks are cancelled and its segments removed once the new job is made");
    // run and submit take the folder as --job-dir, the others as a positional word; both end up in
    // jobDir. It is not marked required here, as its absence is reported after the parse.
    for (const Entry& entry : commands)
        if (entry.command != Command::Run && entry.command != Command::Submit)
            entry.app->add_option("JOBDIR", options.jobDir, "the job's folder")->type_name("");
    // Index 4 is segment. K is declared after JOBDIR, and positionals fill in that order: "segment
    // out.farm 3" gives jobDir "out.farm" and segment 3. Segments count from 0, hence the lower
    // bound.
    commands[4]
        .app
        ->add_option_function<int>(
            "K", [&options](int segment) { options.segment = segment; }, "the segment (default: SLURM_ARRAY_TASK_ID)")
        ->check(commandLine::atLeast(0));

    const commandLine::Parsed parsed = commandLine::parse(app, argc, argv, false);
    // Help, version and parse errors end here, before the checks below, so asking for help needs
    // neither a command nor a job folder.
    if (!parsed.go()) {
        if (Result<> settled
            = commandLine::settle(parsed, options.command, Command::Help, Command::Version, options.answer);
            !settled)
            return failed(settled.error());
        return options;
    }
    const Entry* given = nullptr;
    for (const Entry& entry : commands)
        if (entry.app->parsed())
            given = &entry;
    // With true, the words left over inside the subcommands are collected too, not just the app's
    // own.
    const std::vector<std::string> extras = app.remaining(true);
    if (!given && extras.empty())
        return failed(std::string("no command given: ") + COMMANDS + " (see --help)");
    // front() is valid here because the case with no words at all has already returned. A leading
    // dash means an option without a command, anything else a mistyped command.
    if (!given)
        return failed(extras.front()[0] == '-'
                          ? commandLine::unexpected(extras.front())
                          : "unknown command " + inQuotes(extras.front()) + ": " + COMMANDS + " (see --help)");
    const std::string name = given->app->get_name();
    options.command = given->command;
    // Leftover words are reported before the options are checked against each other, and only the
    // first one is named.
    if (!extras.empty())
        return failed(extraProblem(extras.front(), name));
    // Only run and submit declare the capture options, so only they have a combination to check;
    // the other commands need just the folder of an existing job.
    if (options.command == Command::Run || options.command == Command::Submit) {
        if (Result<> together = options.capture.checkTogether(); !together)
            return failed(together.error());
    } else if (options.jobDir.empty())
        return failed(name + " needs a job folder (see --help)");
    return options;
}
