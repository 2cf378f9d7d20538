// MixerSessionTests.exe GROUP: the tests of MixerSession.cs against the built library, on real
// session files in a temporary folder, checked with the sqlite3 shell. GROUP is "calls" (the
// structs, Convert, Inspect, Version, names) or "progress" (the progress callback). The
// environment names what they test:
//
//   MIXER_SESSION_LAYOUT_PROGRAM    the program that prints the C structs' layout
//   MIXER_SESSION_EXAMPLES          the folder of the sample sessions' SQL
//   MIXER_SESSION_EXPECTED_VERSION  the version the library was built as
//   MIXER_SESSION_SQLITE3           the sqlite3 shell
//
// Each test prints "ok NAME" or "FAILED NAME: why"; the last line counts them.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using MixerSession;

sealed class CheckFailed : Exception {
    public CheckFailed(string message) : base(message) {}
}

static class Check {
    public static void Equal<T>(T expected, T actual, string what) {
        if (!EqualityComparer<T>.Default.Equals(expected, actual)) {
            throw new CheckFailed(what + ": expected <" + expected + ">, got <" + actual + ">");
        }
    }

    public static void True(bool condition, string what) {
        if (!condition) {
            throw new CheckFailed(what);
        }
    }

    public static TException Throws<TException>(Action action, string what)
        where TException : Exception {
        try {
            action();
        } catch (TException error) {
            return error;
        } catch (Exception error) {
            throw new CheckFailed(what + ": " + typeof(TException).Name + " expected, got " +
                                  error.GetType().Name + ": " + error.Message);
        }
        throw new CheckFailed(what + ": " + typeof(TException).Name + " expected, none thrown");
    }
}

// A temporary folder with a 1.3 sample session, removed when the test ends.
sealed class Folder : IDisposable {
    public readonly string Path;
    public readonly string Sample;

    public Folder() {
        Path = System.IO.Path.Combine(System.IO.Path.GetTempPath(),
                                      "mixer_session_csharp_" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(Path);
        Sample = MakeSession("sample-1.3.session", "1.3");
    }

    public string File(string name) { return System.IO.Path.Combine(Path, name); }

    public string MakeSession(string name, string version) {
        string path = File(name);
        string sql = System.IO.File.ReadAllText(Tests.Example("session_common.sql")) +
                     System.IO.File.ReadAllText(
                         Tests.Example("session_" + version.Replace('.', '_') + ".sql"));
        Sqlite.Run(path, sql);
        return path;
    }

    // A 1.3 session whose upgrade fails at its first statement.
    public string Broken() {
        string broken = File("broken.session");
        System.IO.File.Copy(Sample, broken, true);
        Sqlite.Run(broken, "DROP TABLE recall_safe_presets;");
        return broken;
    }

    public string[] Listing() {
        return Directory.GetFileSystemEntries(Path)
            .Select(System.IO.Path.GetFileName)
            .OrderBy(name => name, StringComparer.Ordinal)
            .ToArray();
    }

    public void Dispose() { Directory.Delete(Path, true); }
}

// The sqlite3 shell, a process of its own: what the library wrote, read by another program.
static class Sqlite {
    public static string Run(string database, string sql) {
        var start = new ProcessStartInfo(Tests.Environment("MIXER_SESSION_SQLITE3")) {
            UseShellExecute = false,
            RedirectStandardInput = true,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
        };
        start.ArgumentList_Add(database);
        using (Process process = Process.Start(start)) {
            process.StandardInput.Write(sql);
            process.StandardInput.Close();
            string output = process.StandardOutput.ReadToEnd();
            string errors = process.StandardError.ReadToEnd();
            process.WaitForExit();
            if (process.ExitCode != 0) {
                throw new CheckFailed("sqlite3 " + database + ": " + errors);
            }
            return output.TrimEnd('\n');
        }
    }

    // "MAJOR.MINOR APPLICATION_TYPE" of the info row.
    public static string Version(string database) {
        return Run(database, "SELECT schema_version_major || '.' || schema_version_minor || ' ' " +
                                 "|| application_type FROM info;");
    }

    public static bool HasTable(string database, string table) {
        return Run(database,
                   "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + table +
                       "';") == "1";
    }
}

static class ProcessStartInfoExtensions {
    // One argument, quoted for the runtime's command-line parser (Mono's profile has no
    // ArgumentList).
    public static void ArgumentList_Add(this ProcessStartInfo start, string argument) {
        string quoted = "\"" + argument.Replace("\\", "\\\\").Replace("\"", "\\\"") + "\"";
        start.Arguments = start.Arguments.Length == 0 ? quoted : start.Arguments + " " + quoted;
    }
}

static class Tests {
    public static string Environment(string name) {
        string value = System.Environment.GetEnvironmentVariable(name);
        if (string.IsNullOrEmpty(value)) {
            throw new InvalidOperationException(name + " is not set: the tests need it");
        }
        return value;
    }

    public static string Example(string name) {
        return Path.Combine(Environment("MIXER_SESSION_EXAMPLES"), name);
    }

    static int Main(string[] args) {
        var groups = new Dictionary<string, Action[]> {
            { "calls",
              new Action[] { StructLayout, UpgradeWritesTheNewVersion, Targets, MalformedTargets,
                             FailuresThrowWithTheReport, ApplicationType, NoReplace,
                             FailedStepAndOldDestination, InPlaceGuarded, Names, NameBytes,
                             NameWithNul, InspectSessions, InspectFailures, VersionAndNames } },
            { "progress", new Action[] { PhasesInOrder, CallbackSurvivesCollection,
                                         CancellingLeavesTheDestination, CancellingInPlace,
                                         ExceptionInTheCallback } },
        };
        Action[] tests;
        if (args.Length != 1 || !groups.TryGetValue(args[0], out tests)) {
            Console.Error.WriteLine("usage: MixerSessionTests.exe " +
                                    string.Join("|", groups.Keys));
            return 2;
        }
        int passed = 0, failed = 0;
        foreach (Action test in tests) {
            string name = test.Method.Name;
            try {
                test();
                Console.WriteLine("ok " + name);
                ++passed;
            } catch (Exception error) {
                Console.WriteLine("FAILED " + name + ": " +
                                  (error is CheckFailed ? error.Message : error.ToString()));
                ++failed;
            }
        }
        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }

    // The structs lie in memory as the C compiler lays out the header's: every field at its
    // offset with its size, and nothing the C struct lacks.
    static void StructLayout() {
        var start = new ProcessStartInfo(Environment("MIXER_SESSION_LAYOUT_PROGRAM")) {
            UseShellExecute = false,
            RedirectStandardOutput = true,
        };
        var layout = new Dictionary<string, List<string>>();
        using (Process process = Process.Start(start)) {
            string line;
            while ((line = process.StandardOutput.ReadLine()) != null) {
                string[] parts = line.Split(' ');
                if (!layout.ContainsKey(parts[0])) {
                    layout[parts[0]] = new List<string>();
                }
                layout[parts[0]].Add(parts[1] + " " + parts[2] + " " + parts[3]);
            }
            process.WaitForExit();
            Check.Equal(0, process.ExitCode, "the layout program's exit status");
        }
        var cases = new Dictionary<string, Type> {
            { "mixer_session_report", typeof(NativeReport) },
            { "mixer_session_options", typeof(NativeOptions) },
            { "mixer_session_info", typeof(NativeInfo) },
        };
        Check.Equal(string.Join(",", cases.Keys.OrderBy(k => k)),
                    string.Join(",", layout.Keys.OrderBy(k => k)), "the structs");
        foreach (var entry in cases) {
            var mine = new List<string> { ". 0 " + Marshal.SizeOf(entry.Value) };
            foreach (FieldInfo field in entry.Value.GetFields()) {
                mine.Add(field.Name + " " + Marshal.OffsetOf(entry.Value, field.Name) + " " +
                         FieldSize(field));
            }
            Check.Equal(string.Join("\n", layout[entry.Key]), string.Join("\n", mine),
                        entry.Key + " (field offset size)");
        }
    }

    static int FieldSize(FieldInfo field) {
        var buffer = field.GetCustomAttribute<FixedBufferAttribute>();
        if (buffer != null) {
            return buffer.Length * Marshal.SizeOf(buffer.ElementType);
        }
        return Marshal.SizeOf(field.FieldType);
    }

    static void UpgradeWritesTheNewVersion() {
        using (var folder = new Folder()) {
            string dest = folder.File("show-2.0.session");
            byte[] source = File.ReadAllBytes(folder.Sample);
            Report report = Sessions.Convert(folder.Sample, dest, "2.0", 1);
            Check.Equal(Status.Ok, report.Status, "status");
            Check.Equal("ok", report.StatusName, "status name");
            Check.Equal(Step.Upgrade, report.Step, "step");
            Check.Equal("upgrade", report.StepName, "step name");
            Check.Equal("1.3 -> 2.1",
                        report.MajorBefore + "." + report.MinorBefore + " -> " + report.MajorAfter +
                            "." + report.MinorAfter,
                        "versions");
            Check.Equal(0L, report.ApplicationTypeBefore, "application type before");
            Check.Equal(1L, report.ApplicationTypeAfter, "application type after");
            Check.Equal("", report.FailedCall, "failed call");
            Check.True(report.Message != "", "a message for a success too");
            Check.Equal("2.1 1", Sqlite.Version(dest), "the stored version");
            Check.True(Sqlite.HasTable(dest, "chainer_recall_safe"), "the 2.0 tables");
            Check.True(!Sqlite.HasTable(dest, "recall_safe_presets"), "no 1.3 tables");
            Check.True(source.SequenceEqual(File.ReadAllBytes(folder.Sample)),
                       "the source is only read");
        }
    }

    static void Targets() {
        using (var folder = new Folder()) {
            string two = folder.MakeSession("sample-2.0.session", "2.0");
            var cases = new[] {
                // source, to, step, stored version afterwards
                Tuple.Create(folder.Sample, "2.0", Step.Upgrade, "2.1"),
                Tuple.Create(two, "1.3", Step.Downgrade, "1.3"),
                Tuple.Create(folder.Sample, "1.3", Step.Default, "1.3"),
            };
            int index = 0;
            foreach (var c in cases) {
                string dest = folder.File("target-" + index++ + ".session");
                Report report = Sessions.Convert(c.Item1, dest, c.Item2);
                Check.Equal(c.Item3, report.Step, "the step to " + c.Item2);
                Check.Equal(c.Item4, Sqlite.Version(dest).Split(' ')[0], "version to " + c.Item2);
            }
        }
    }

    static void MalformedTargets() {
        using (var folder = new Folder()) {
            string dest = folder.File("never.session");
            foreach (string to in new[] { "2", "2.0.1", "two.zero", "-1.0", "2.x", "", "+2.0",
                                          "2.2147483648", null }) {
                Check.Throws<ArgumentException>(() => Sessions.Convert(folder.Sample, dest, to),
                                                "version '" + to + "'");
                Check.True(!File.Exists(dest), "nothing converted for '" + to + "'");
            }
        }
    }

    static void FailuresThrowWithTheReport() {
        using (var folder = new Folder()) {
            string broken = folder.Broken();
            string junk = folder.File("junk.session");
            File.WriteAllBytes(junk, Enumerable.Repeat((byte)'x', 8192).ToArray());
            var cases = new[] {
                // source, status, step, sqlite_code, os_error, failed_call, sql (null: not
                // checked)
                new { Source = folder.File("no-such.session"), Status = Status.SourceError,
                      Step = Step.None, SqliteCode = 0, OsError = 2, FailedCall = (string)null,
                      Sql = "" },
                new { Source = junk, Status = Status.NotASession, Step = Step.None, SqliteCode = 26,
                      OsError = 0, FailedCall = (string)null, Sql = (string)null },
                new { Source = broken, Status = Status.RolledBack, Step = Step.Upgrade,
                      SqliteCode = 1, OsError = 0, FailedCall = "sqlite3_prepare_v2",
                      Sql = "DROP TABLE recall_safe_presets" },
                new { Source = "", Status = Status.InvalidArgument, Step = Step.None,
                      SqliteCode = 0, OsError = 0, FailedCall = (string)null, Sql = "" },
            };
            foreach (var c in cases) {
                string what = Path.GetFileName(c.Source) + ": ";
                var error = Check.Throws<ConversionException>(
                    () => Sessions.Convert(c.Source, folder.File("out.session")), what);
                Check.Equal(c.Status, error.Status, what + "status");
                Check.Equal(Sessions.StatusName(c.Status), error.StatusName, what + "its name");
                Check.Equal(c.Step, error.Report.Step, what + "step");
                Check.Equal(c.SqliteCode, error.SqliteCode, what + "sqlite_code");
                Check.Equal(c.OsError, error.OsError, what + "os_error");
                if (c.FailedCall != null) {
                    Check.Equal(c.FailedCall, error.Report.FailedCall, what + "failed call");
                }
                if (c.Sql != null) {
                    Check.Equal(c.Sql, error.Report.Sql, what + "sql");
                }
                Check.True(error.Report.Message != "", what + "a message");
                Check.True(
                    error.Message.StartsWith(error.StatusName + ": ") &&
                        error.Message.EndsWith(error.Report.Message) &&
                        !error.Message.Contains(error.StatusName + ": " + error.StatusName),
                    what + "the exception's message, the status named once: " + error.Message);
                if (c.Status == Status.RolledBack) {
                    Check.True(error.Report.Diagnostic.Contains("recall_safe_presets"),
                               what + "the diagnostic names the statement");
                }
                if (c.Status == Status.SourceError) {
                    Check.True(error.Report.Message.Contains("no-such.session"),
                               what + "the message names the file");
                }
            }
        }
    }

    static void ApplicationType() {
        using (var folder = new Folder()) {
            var cases = new[] {
                // application type, flags, stored before, stored after
                Tuple.Create(0UL, ConvertFlags.None, 0, "0"),
                Tuple.Create(7UL, ConvertFlags.None, 0, "1"),
                Tuple.Create(1UL, ConvertFlags.KeepApplicationType, 0, "0"),
                Tuple.Create(1UL, ConvertFlags.KeepApplicationType, 1, "1"),
            };
            int index = 0;
            foreach (var c in cases) {
                string source = folder.File("typed-" + index + ".session");
                File.Copy(folder.Sample, source);
                Sqlite.Run(source, "UPDATE info SET application_type = " + c.Item3 + ";");
                string dest = folder.File("typed-" + index++ + "-2.0.session");
                Report report = Sessions.Convert(source, dest, "2.0", c.Item1, c.Item2);
                string what = c.Item1 + " " + c.Item2 + " from " + c.Item3;
                Check.Equal(long.Parse(c.Item4), report.ApplicationTypeAfter, what);
                Check.Equal(c.Item4, Sqlite.Version(dest).Split(' ')[1], what + " (stored)");
            }
        }
    }

    static void NoReplace() {
        using (var folder = new Folder()) {
            string dest = folder.File("taken.session");
            File.WriteAllText(dest, "the host's own file");
            var error = Check.Throws<ConversionException>(
                () => Sessions.Convert(folder.Sample, dest, "2.0", 0, ConvertFlags.NoReplace),
                "no replace");
            Check.Equal(Status.DestinationExists, error.Status, "status");
            Check.Equal("the host's own file", File.ReadAllText(dest), "the file stays");
            Sessions.Convert(folder.Sample, dest);
            Check.Equal("2.1 0", Sqlite.Version(dest), "replaced without the flag");
        }
    }

    static void FailedStepAndOldDestination() {
        using (var folder = new Folder()) {
            string broken = folder.Broken();
            foreach (bool keep in new[] { true, false }) {
                string dest = folder.File("kept.session");
                Sessions.Convert(folder.Sample, dest);
                byte[] old = File.ReadAllBytes(dest);
                var flags = keep ? ConvertFlags.KeepDestinationOnFailure : ConvertFlags.None;
                var error = Check.Throws<ConversionException>(
                    () => Sessions.Convert(broken, dest, "2.0", 0, flags), "keep " + keep);
                Check.Equal(Status.RolledBack, error.Status, "keep " + keep);
                if (keep) {
                    Check.True(old.SequenceEqual(File.ReadAllBytes(dest)), "the old destination");
                } else {
                    Check.Equal("1.3 0", Sqlite.Version(dest), "an unconverted copy");
                    Check.True(!Sqlite.HasTable(dest, "recall_safe_presets"), "of the source");
                }
            }
        }
    }

    static void InPlaceGuarded() {
        using (var folder = new Folder()) {
            string own = folder.File("own.session");
            File.Copy(folder.Sample, own);
            Report report = Sessions.Convert(own, own, "2.0", 0, ConvertFlags.InPlaceGuarded);
            Check.Equal(2, report.MajorAfter, "converted in place");
            Check.Equal("2.1 0", Sqlite.Version(own), "stored in place");
            string other = folder.File("other.session");
            var error = Check.Throws<ConversionException>(
                () => Sessions.Convert(folder.Sample, other, "2.0", 0, ConvertFlags.InPlaceGuarded),
                "two files");
            Check.Equal(Status.InvalidArgument, error.Status, "two files are refused");
            Check.True(!File.Exists(other), "before anything changes");
        }
    }

    // Names reach the library as UTF-8: the file has the name given, as the system spells it.
    static void Names() {
        using (var folder = new Folder()) {
            foreach (string name in new[] { "plain", "Música 音楽 ünïcödé", "emoji 🎚️" }) {
                string source = folder.File("src-" + name + ".session");
                File.Copy(folder.Sample, source);
                string dest = folder.File("dest-" + name + ".session");
                Sessions.Convert(source, dest);
                Check.True(folder.Listing().Contains("dest-" + name + ".session"),
                           "'" + name + "' listed by its name");
                Check.Equal("2.1 0", Sqlite.Version(dest), "'" + name + "' converted");
                Check.Equal(Layout.V2_0, Sessions.Inspect(dest).Layout, "'" + name + "' inspected");
            }
        }
    }

    // The bytes a name reaches the library as: UTF-8 and a terminating zero; a string that has
    // no UTF-8 form (a lone surrogate) is refused.
    static void NameBytes() {
        var cases = new[] {
            Tuple.Create("a.session", "61 2E 73 65 73 73 69 6F 6E 00"),
            Tuple.Create("é", "C3 A9 00"),
            Tuple.Create("音", "E9 9F B3 00"),
            Tuple.Create("🎚", "F0 9F 8E 9A 00"),
            Tuple.Create("", "00"),
        };
        foreach (var c in cases) {
            Check.Equal(c.Item2,
                        BitConverter.ToString(Sessions.NameBytes(c.Item1)).Replace('-', ' '),
                        "'" + c.Item1 + "'");
        }
        Check.True(Sessions.NameBytes(null) == null, "no name is a null pointer");
        Check.Throws<ArgumentException>(() => Sessions.NameBytes("x\uD800.session"),
                                        "a lone surrogate");
    }

    static void NameWithNul() {
        using (var folder = new Folder()) {
            string dest = folder.File("cut.session");
            Check.Throws<ArgumentException>(() => Sessions.Convert(folder.Sample + "\0x", dest),
                                            "a source with a NUL");
            Check.Throws<ArgumentException>(() => Sessions.Convert(folder.Sample, dest + "\0x"),
                                            "a destination with a NUL");
            Check.Throws<ArgumentException>(() => Sessions.Inspect(folder.Sample + "\0"),
                                            "an inspected name with a NUL");
            Check.True(!File.Exists(dest), "nothing converted");
        }
    }

    static void InspectSessions() {
        using (var folder = new Folder()) {
            string upgraded = folder.File("upgraded.session");
            Sessions.Convert(folder.Sample, upgraded, "2.0", 1);
            string two = folder.MakeSession("sample-2.0.session", "2.0");
            var cases = new[] {
                // path, to, layout, "major.minor application_type", step, already migrated
                new { Path = folder.Sample, To = (string)null, Layout = Layout.V1_3,
                      Stored = "1.3 0", Step = Step.None, Migrated = false },
                new { Path = folder.Sample, To = "2.0", Layout = Layout.V1_3, Stored = "1.3 0",
                      Step = Step.Upgrade, Migrated = false },
                new { Path = two, To = "1.3", Layout = Layout.V2_0, Stored = "2.0 1",
                      Step = Step.Downgrade, Migrated = false },
                new { Path = upgraded, To = "2.0", Layout = Layout.V2_0, Stored = "2.1 1",
                      Step = Step.Default, Migrated = true },
            };
            foreach (var c in cases) {
                string what = Path.GetFileName(c.Path) + " to " + c.To + ": ";
                byte[] before = File.ReadAllBytes(c.Path);
                string[] listing = folder.Listing();
                SessionInfo info = Sessions.Inspect(c.Path, c.To);
                Check.Equal(c.Layout, info.Layout, what + "layout");
                Check.Equal(c.Stored, info.Major + "." + info.Minor + " " + info.ApplicationType,
                            what + "version and application type");
                Check.Equal(c.Step, info.Step, what + "step");
                Check.Equal(c.Migrated, info.AlreadyMigrated, what + "already migrated");
                Check.Equal(c.Migrated, info.AlreadyMigratedReason != "", what + "its reason");
                Check.True(info.Message != "", what + "a message");
                Check.True(before.SequenceEqual(File.ReadAllBytes(c.Path)),
                           what + "the file is unchanged");
                Check.Equal(string.Join("/", listing), string.Join("/", folder.Listing()),
                            what + "nothing created beside it");
            }
        }
    }

    static void InspectFailures() {
        using (var folder = new Folder()) {
            string junk = folder.File("junk.session");
            File.WriteAllBytes(junk, Enumerable.Repeat((byte)'x', 8192).ToArray());
            var cases = new[] {
                Tuple.Create(folder.File("missing.session"), Status.SourceError, 0),
                Tuple.Create(junk, Status.NotASession, 26),
                Tuple.Create(folder.Path, Status.SourceError, 0),
                Tuple.Create("", Status.InvalidArgument, 0),
            };
            foreach (var c in cases) {
                var error = Check.Throws<InspectionException>(
                    () => Sessions.Inspect(c.Item1, "2.0"), c.Item1);
                Check.Equal(c.Item2, error.Status, c.Item1 + ": status");
                Check.Equal(c.Item3, error.SqliteCode & 0xff, c.Item1 + ": sqlite_code");
                Check.True(error.Message.StartsWith(Sessions.StatusName(c.Item2) + ": ") &&
                               error.Message.Length > Sessions.StatusName(c.Item2).Length + 2,
                           c.Item1 + ": the message");
            }
        }
    }

    static void VersionAndNames() {
        Check.Equal(Environment("MIXER_SESSION_EXPECTED_VERSION"), Sessions.Version(), "version");
        Check.Equal("rolled back", Sessions.StatusName(Status.RolledBack), "a status name");
        Check.Equal("unknown status", Sessions.StatusName((Status)99), "an unknown status");
        Check.Equal("downgrade", Sessions.StepName(Step.Downgrade), "a step name");
        Check.Equal("unknown step", Sessions.StepName((Step)(-1)), "an unknown step");
        var names = new HashSet<string>();
        foreach (Status status in Enum.GetValues(typeof(Status))) {
            names.Add(Sessions.StatusName(status));
        }
        Check.Equal(Enum.GetValues(typeof(Status)).Length, names.Count,
                    "each status has a name of its own");
        Check.True(!names.Contains("unknown status"), "the library knows every status");
    }

    static List<Tuple<Phase, ulong, ulong>> Recorded(Folder folder, string dest) {
        var calls = new List<Tuple<Phase, ulong, ulong>>();
        Sessions.Convert(folder.Sample, dest, "2.0", 0, ConvertFlags.None, (phase, done, total) => {
            calls.Add(Tuple.Create(phase, done, total));
            return false;
        });
        return calls;
    }

    static void PhasesInOrder() {
        using (var folder = new Folder()) {
            string dest = folder.File("progress.session");
            var calls = Recorded(folder, dest);
            var phases = calls.Select(c => c.Item1).ToList();
            Check.Equal(string.Join(",", phases.OrderBy(p => p)), string.Join(",", phases),
                        "one phase after the other");
            Check.Equal("Copying,Converting,Publishing", string.Join(",", phases.Distinct()),
                        "every phase");
            foreach (Phase phase in new[] { Phase.Copying, Phase.Converting, Phase.Publishing }) {
                var work = calls.Where(c => c.Item1 == phase).ToList();
                Check.True(work.Count >= 2, phase + ": once when it starts, once when it ends");
                for (int i = 1; i < work.Count; ++i) {
                    Check.True(work[i].Item2 >= work[i - 1].Item2,
                               phase + ": done never decreases");
                }
                Check.True(work.All(c => c.Item2 <= c.Item3), phase + ": done within total");
                Check.Equal(work.Last().Item3, work.Last().Item2, phase + ": ends at its total");
                Check.True(work.Last().Item3 > 0, phase + ": some work");
            }
            var publishing = calls.Where(c => c.Item1 == Phase.Publishing).ToList();
            Check.Equal("0/1 1/1",
                        publishing.First().Item2 + "/" + publishing.First().Item3 + " " +
                            publishing.Last().Item2 + "/" + publishing.Last().Item3,
                        "publishing is 0 of 1, then 1 of 1");
            Check.Equal("2.1 0", Sqlite.Version(dest), "converted");
        }
    }

    // The delegate's function pointer stays valid while collections run during the call.
    static void CallbackSurvivesCollection() {
        using (var folder = new Folder()) {
            var phases = new List<Phase>();
            Sessions.Convert(folder.Sample, folder.File("collected.session"), "2.0", 0,
                             ConvertFlags.None, (phase, done, total) => {
                                 GC.Collect();
                                 GC.WaitForPendingFinalizers();
                                 phases.Add(phase);
                                 return false;
                             });
            Check.True(phases.Contains(Phase.Publishing), "called to the end");
        }
    }

    static void CancellingLeavesTheDestination() {
        var cases = new[] {
            // the phase whose first call cancels, a destination standing there
            Tuple.Create(Phase.Copying, true),     Tuple.Create(Phase.Converting, true),
            Tuple.Create(Phase.Converting, false), Tuple.Create(Phase.Publishing, true),
            Tuple.Create(Phase.Publishing, false),
        };
        foreach (var c in cases) {
            using (var folder = new Folder()) {
                string what = c.Item1 + (c.Item2 ? " over a destination: " : ": ");
                string dest = folder.File("cancelled.session");
                if (c.Item2) {
                    Sessions.Convert(folder.Sample, dest, "1.3");
                }
                byte[] before = c.Item2 ? File.ReadAllBytes(dest) : null;
                string[] listing = folder.Listing();
                var seen = new List<Phase>();
                var error = Check.Throws<ConversionException>(
                    () => Sessions.Convert(folder.Sample, dest, "2.0", 0, ConvertFlags.None,
                                           (phase, done, total) => {
                                               seen.Add(phase);
                                               return phase == c.Item1;
                                           }),
                    what + "cancelled");
                Check.Equal(Status.Cancelled, error.Status, what + "status");
                Check.Equal(c.Item1, seen.Last(), what + "no call after the one that cancelled");
                if (c.Item2) {
                    Check.True(before.SequenceEqual(File.ReadAllBytes(dest)),
                               what + "the destination as it was");
                } else {
                    Check.True(!File.Exists(dest), what + "no destination");
                }
                Check.Equal(string.Join("/", listing), string.Join("/", folder.Listing()),
                            what + "nothing left beside it");
            }
        }
    }

    static void CancellingInPlace() {
        using (var folder = new Folder()) {
            string own = folder.File("own.session");
            File.Copy(folder.Sample, own);
            byte[] before = File.ReadAllBytes(own);
            var error = Check.Throws<ConversionException>(
                () => Sessions.Convert(own, own, "2.0", 0, ConvertFlags.InPlaceGuarded,
                                       (phase, done, total) => phase == Phase.Converting),
                "cancelled in place");
            Check.Equal(Status.Cancelled, error.Status, "status");
            Check.True(before.SequenceEqual(File.ReadAllBytes(own)), "the session as it was");
            Check.Equal("own.session/sample-1.3.session", string.Join("/", folder.Listing()),
                        "nothing left beside it");
        }
    }

    static void ExceptionInTheCallback() {
        using (var folder = new Folder()) {
            string dest = folder.File("raised.session");
            var thrown = new InvalidOperationException("from the callback");
            var seen = new List<Phase>();
            var caught = Check.Throws<InvalidOperationException>(
                () => Sessions.Convert(folder.Sample, dest, "2.0", 0, ConvertFlags.None,
                                       (phase, done, total) => {
                                           seen.Add(phase);
                                           if (phase == Phase.Converting) {
                                               throw thrown;
                                           }
                                           return false;
                                       }),
                "the callback's exception");
            Check.True(ReferenceEquals(thrown, caught), "the very exception thrown");
            Check.Equal(Phase.Converting, seen.Last(), "no call after the exception");
            Check.True(!File.Exists(dest), "no destination");
            Check.Equal("sample-1.3.session", string.Join("/", folder.Listing()),
                        "nothing left beside it");
        }
    }
}
