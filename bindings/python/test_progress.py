"""Tests of the progress callback of mixer_session.convert: the phases it reports, stopping a
conversion from it, and an exception raised in it. Run as test_mixer_session, with its
environment."""

import gc
import os
import shutil
import unittest

import mixer_session
from mixer_session import ConversionError, Phase, Status
from test_mixer_session import SessionFolder, read_bytes, stored_version


class ProgressTest(SessionFolder):

    def recorded(self, **options):
        calls = []

        def progress(phase, done, total):
            calls.append((phase, done, total))

        mixer_session.convert(self.sample, self.path("progress.session"), progress=progress,
                              **options)
        return calls

    def test_every_phase_in_order_from_start_to_end(self):
        calls = self.recorded()
        phases = [phase for phase, _, _ in calls]
        self.assertEqual(phases, sorted(phases), "one phase after the other")
        self.assertEqual(list(dict.fromkeys(phases)),
                         [Phase.COPYING, Phase.CONVERTING, Phase.PUBLISHING])
        self.assertTrue(all(isinstance(phase, Phase) for phase in phases))
        for phase in Phase:
            with self.subTest(phase=phase.name):
                work = [(done, total) for p, done, total in calls if p == phase]
                self.assertGreaterEqual(len(work), 2, "once when it starts, once when it ends")
                dones = [done for done, _ in work]
                self.assertEqual(dones, sorted(dones), "done never decreases")
                self.assertTrue(all(done <= total for done, total in work))
                self.assertEqual(work[-1][0], work[-1][1], "it ends with done equal to total")
                self.assertGreater(work[-1][1], 0)
        publishing = [(done, total) for p, done, total in calls if p == Phase.PUBLISHING]
        self.assertEqual((publishing[0], publishing[-1]), ((0, 1), (1, 1)))
        self.assertEqual(stored_version(self.path("progress.session"))[:2], (2, 1))

    def test_the_callback_survives_a_collection_during_the_call(self):
        calls = []

        def progress(phase, done, total):
            gc.collect()
            calls.append(phase)

        mixer_session.convert(self.sample, self.path("collected.session"), progress=progress)
        self.assertIn(Phase.PUBLISHING, calls)

    def test_cancelling_leaves_the_destination_as_it_was(self):
        cases = [
            # the phase whose first call cancels, what it returns, a destination standing there
            (Phase.COPYING, True, True),
            (Phase.CONVERTING, True, True),
            (Phase.CONVERTING, 1, False),
            (Phase.CONVERTING, "stop", True),
            (Phase.PUBLISHING, True, True),
            (Phase.PUBLISHING, True, False),
        ]
        for index, (phase, answer, standing) in enumerate(cases):
            with self.subTest(phase=phase.name, answer=answer, standing=standing):
                dest = self.path(f"cancelled-{index}.session")
                if standing:
                    mixer_session.convert(self.sample, dest, to="1.3")
                before = read_bytes(dest) if standing else None
                listing = sorted(os.listdir(self.folder))
                seen = []

                def progress(p, done, total):
                    seen.append(p)
                    return answer if p == phase else None

                with self.assertRaises(ConversionError) as caught:
                    mixer_session.convert(self.sample, dest, progress=progress)
                self.assertEqual(caught.exception.status, Status.CANCELLED)
                self.assertEqual(caught.exception.status_name,
                                 mixer_session.status_name(Status.CANCELLED))
                self.assertEqual(seen[-1], phase, "no call after the one that cancelled")
                self.assertEqual(read_bytes(dest) if standing else os.path.exists(dest),
                                 before if standing else False)
                self.assertEqual(sorted(os.listdir(self.folder)), listing,
                                 "nothing left beside it")

    def test_falsy_answers_go_on(self):
        for answer in [None, False, 0, ""]:
            with self.subTest(answer=answer):
                dest = self.path("on.session")
                mixer_session.convert(self.sample, dest, progress=lambda *_: answer)
                self.assertEqual(stored_version(dest)[:2], (2, 1))

    def test_cancelling_in_place(self):
        own = self.path("own.session")
        shutil.copyfile(self.sample, own)
        before = read_bytes(own)
        with self.assertRaises(ConversionError) as caught:
            mixer_session.convert(own, own, in_place_guarded=True,
                                  progress=lambda phase, *_: phase == Phase.CONVERTING)
        self.assertEqual(caught.exception.status, Status.CANCELLED)
        self.assertEqual(read_bytes(own), before)
        self.assertEqual(sorted(os.listdir(self.folder)), ["own.session", "sample-1.3.session"])

    def test_an_exception_in_the_callback_stops_and_leaves_the_call(self):
        dest = self.path("raised.session")
        calls = []

        class Stop(Exception):
            pass

        stop = Stop("from the callback")

        def progress(phase, done, total):
            calls.append(phase)
            if phase == Phase.CONVERTING:
                raise stop

        with self.assertRaises(Stop) as caught:
            mixer_session.convert(self.sample, dest, progress=progress)
        self.assertIs(caught.exception, stop)
        self.assertEqual(calls[-1], Phase.CONVERTING, "no call after the exception")
        self.assertFalse(os.path.exists(dest))
        self.assertEqual(sorted(os.listdir(self.folder)), ["sample-1.3.session"])


if __name__ == "__main__":
    unittest.main()
