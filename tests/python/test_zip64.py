"""Zip64 archives from zipfile and made by hand at the edges: every item
reads through the library (its C interface) with zipfile's bytes, tvhmake
indexes what an index can hold and refuses the rest, and a later open uses
the index it wrote."""
import os
import shutil

import pytest

import tvhmaker
from conftest import index_path, zipmodel
from zip64support import SMALL, assert_reads_as_zipfile, check_indexed, tvhmake, zip64cases


@pytest.fixture(scope="module")
def many(tmp_path_factory):
    """zipfile's archive of 70,000 realistic items, written once."""
    path = tmp_path_factory.mktemp("many") / "many.zip"
    path.write_bytes(zip64cases.zipfile_many(70000))
    return path


def test_zipfile_with_70000_items(many, tmp_path):
    path = tmp_path / "many.zip"
    shutil.copy(str(many), str(path))
    assert b"PK\x06\x06" in path.read_bytes()[-200:]
    records = check_indexed(path)
    assert len(records) == 70000
    assert [r[1] for r in records] == list(range(70000))  # one per item, in directory order
    assert assert_reads_as_zipfile(path) == 70000
    assert tvhmaker.make_index(str(path)) == 70000
    assert zipmodel.read_index(open(index_path(path), "rb").read()) == records


def test_zipfile_force_zip64(tmp_path):
    path = tmp_path / "forced.zip"
    path.write_bytes(zip64cases.zipfile_forced(SMALL))
    check_indexed(path)
    assert assert_reads_as_zipfile(path) == len(SMALL)


EDGE_CASES = zip64cases.edge_cases(zip64cases.zipfile_stored(SMALL))


@pytest.mark.parametrize("case", sorted(EDGE_CASES))
def test_zip64_records_at_the_edges(tmp_path, case):
    data, expect = EDGE_CASES[case]
    path = tmp_path / "edge.zip"
    path.write_bytes(data)
    if expect.result == "OK":
        for index in ("ignore", "rebuild", "use"):
            with tvhmaker.open(str(path), index=index) as package:
                assert len(package) == expect.count
                assert package.from_index == (index == "use")
                assert package.not_indexed_because is None
                for key in package.names():
                    assert package.read(key) == dict((n.lower(), d) for n, d in SMALL)[key]
        with tvhmaker.open_bytes(data) as package:
            assert len(package) == expect.count
    else:
        error = getattr(tvhmaker.Result, expect.result)
        for index in ("ignore", "rebuild", "use"):
            with pytest.raises(tvhmaker.Error) as caught:
                tvhmaker.open(str(path), index=index)
            assert caught.value.code == error
            assert str(caught.value).startswith(expect.detail)
    if os.path.exists(index_path(path)):
        os.remove(index_path(path))
    code, ok = tvhmake(path)
    assert (code == 0 and ok) == expect.indexed
    assert os.path.exists(index_path(path)) == expect.indexed
    if expect.indexed:
        assert zipmodel.read_index(open(index_path(path), "rb").read()) == zipmodel.expected_index(data)


def test_an_item_the_index_cannot_hold(tmp_path):
    path = tmp_path / "big.zip"
    path.write_bytes(zip64cases.over_2_gib(SMALL))
    assert tvhmake(path) == (1, False)
    assert not os.path.exists(index_path(path))
    with tvhmaker.open(str(path), index="rebuild") as package:
        assert not package.from_index
        assert package.not_indexed_because == (
            "an index cannot hold this package: its item empty.txt is larger than 2 GiB - 1 bytes; the package is "
            "read without one, and no index was written")
        assert package.read("theme.ini") == SMALL[0][1]
        with pytest.raises(tvhmaker.Damaged):
            package.read("empty.txt")
    assert not os.path.exists(index_path(path))
    with pytest.raises(tvhmaker.WriteFailed) as caught:
        tvhmaker.make_index(str(path))
    assert "an index cannot hold this package" in str(caught.value)
    assert not os.path.exists(index_path(path))
