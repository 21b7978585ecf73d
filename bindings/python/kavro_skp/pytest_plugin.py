"""A pytest plugin (registered as "kavro_skp"): the fixture skp_emulator starts
skp-emulator on free ports with a fresh state, points the library at it for
the test (KAVRO_SKP_DISK_BUS, KAVRO_SKP_KEY_FILE) and stops it after."""
import pytest

from .emulator import Emulator


@pytest.fixture
def skp_emulator(tmp_path, monkeypatch):
    emulator = Emulator(folder=str(tmp_path)).start()
    try:
        for k, v in emulator.environment.items():
            monkeypatch.setenv(k, v)
        yield emulator
    finally:
        emulator.stop()
