// Example.exe SOURCE DEST: inspects SOURCE, converts it to schema 2.0 as DEST with a progress bar
// on the console, then starts the same conversion again and cancels it from its progress callback,
// which leaves DEST as the first conversion made it. A SOURCE that already is what the conversion
// makes is left alone.
//
// Build: mcs -r:MixerSession.dll -out:Example.exe Example.cs
using System;
using System.IO;
using System.Linq;
using MixerSession;

static class Example {
    const int BarWidth = 40;

    static int Main(string[] args) {
        if (args.Length != 2) {
            Console.Error.WriteLine("usage: Example.exe SOURCE DEST");
            return 2;
        }
        string source = args[0], destination = args[1];
        try {
            Console.WriteLine("library " + Sessions.Version());

            SessionInfo info = Sessions.Inspect(source, "2.0");
            Console.WriteLine("inspect: " + info.Message);
            if (info.AlreadyMigrated) {
                Console.WriteLine("nothing to do: " + info.AlreadyMigratedReason);
                return 0;
            }

            var bar = new ProgressBar();
            Report report =
                Sessions.Convert(source, destination, "2.0", 1, ConvertFlags.None, bar.Show);
            bar.Finish();
            Console.WriteLine("converted: {0} {1}.{2} -> {3}.{4}", report.StepName,
                              report.MajorBefore, report.MinorBefore, report.MajorAfter,
                              report.MinorAfter);

            // Stop at the first report of the migration step: the earlier result stays.
            byte[] converted = File.ReadAllBytes(destination);
            try {
                Sessions.Convert(source, destination, "2.0", 1, ConvertFlags.None,
                                 (phase, done, total) => phase == Phase.Converting);
                Console.Error.WriteLine("the conversion was not cancelled");
                return 1;
            } catch (ConversionException error) when (error.Status == Status.Cancelled) {
                Console.WriteLine("stopped from the callback: " + error.Report.Message);
            }
            if (!converted.SequenceEqual(File.ReadAllBytes(destination))) {
                Console.Error.WriteLine(destination + " changed although the conversion stopped");
                return 1;
            }
            Console.WriteLine("kept: " + destination + " as the first conversion made it");
            return 0;
        } catch (MixerSessionException error) {
            Console.Error.WriteLine(error.Message);
            return 1;
        }
    }

    // One line per phase, redrawn in place: "converting [#####     ]  50%".
    sealed class ProgressBar {
        Phase? current;

        public bool Show(Phase phase, ulong done, ulong total) {
            if (current.HasValue && current.Value != phase) {
                Console.WriteLine();
            }
            current = phase;
            double part = total == 0 ? 1.0 : Math.Min(1.0, (double)done / total);
            int filled = (int)(part * BarWidth);
            Console.Write("\r{0,-10} [{1}{2}] {3,3}%", phase.ToString().ToLowerInvariant(),
                          new string('#', filled), new string(' ', BarWidth - filled),
                          (int)(part * 100));
            return false;
        }

        public void Finish() {
            if (current.HasValue) {
                Console.WriteLine();
            }
        }
    }
}
