"""kwo.block: raw blocks with levels, accelerations and dictionaries."""

import pytest

import kwo
from conftest import sample


@pytest.mark.parametrize("size", [0, 1, 12, 13, 65546, 65547, 1_000_000])
@pytest.mark.parametrize("choice", [{}, dict(level=-3), dict(level=3), dict(level=12), dict(acceleration=50)],
                         ids=repr)
def test_round_trip(size, choice):
    data = sample(size, seed=21)
    block = kwo.block.compress(data, **choice)
    assert len(block) <= kwo.block.compress_bound(size)
    assert kwo.block.decompress(block, size) == data


def test_levels_and_accelerations_mean_what_they_say():
    data = sample(500_000, seed=22)
    assert kwo.block.compress(data, -4) == kwo.block.compress(data, acceleration=5)
    assert kwo.block.compress(data, 2) == kwo.block.compress(data, acceleration=1) == kwo.block.compress(data)
    assert len(kwo.block.compress(data, 9)) < len(kwo.block.compress(data)) < len(kwo.block.compress(data, -20))


@pytest.mark.parametrize("level", [1, 9])
def test_a_dictionary_helps_and_is_needed_to_decode(level):
    dictionary = sample(20_000, seed=23)
    message = dictionary[5000:5300] + b"tail"
    with_dict = kwo.block.compress(message, level, dictionary=dictionary)
    assert len(with_dict) < len(kwo.block.compress(message, level)) // 4
    assert kwo.block.decompress(with_dict, len(message), dictionary=dictionary) == message
    try:
        assert kwo.block.decompress(with_dict, len(message)) != message
    except kwo.KwoError:
        pass


def test_a_larger_decoded_size_is_a_bound():
    data = sample(5000)
    assert kwo.block.decompress(kwo.block.compress(data), 10_000) == data


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: kwo.block.compress(b"x", 1, acceleration=2), ValueError),
        (lambda: kwo.block.compress(b"x", 13), ValueError),
        (lambda: kwo.block.compress(b"x", acceleration=0), ValueError),
        (lambda: kwo.block.decompress(b"x", -1), ValueError),
        (lambda: kwo.block.compress_bound(-1), ValueError),
        (lambda: kwo.block.decompress(kwo.block.compress(sample(100)), 99), kwo.KwoError),
        (lambda: kwo.block.decompress(b"", 10), kwo.KwoError),
    ],
)
def test_bad_calls_are_refused(call, error):
    with pytest.raises(error):
        call()
