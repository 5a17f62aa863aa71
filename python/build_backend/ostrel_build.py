"""The build backend of the Python package: scikit-build-core where it can be imported (pip's
standard build isolation installs it), which builds the extension with CMake from the library's
own target; else setuptools with setup.py, the offline path over Debian's packages (Debian 12
has no scikit-build-core): pip install --no-build-isolation --no-index .

Both build the same package: ostrel/ from python/ostrel and the extension ostrel._core."""

try:
    from scikit_build_core import build as _backend
except ImportError:
    from setuptools import build_meta as _backend

_HOOKS = ("build_wheel", "build_sdist", "build_editable", "get_requires_for_build_wheel",
          "get_requires_for_build_sdist", "get_requires_for_build_editable",
          "prepare_metadata_for_build_wheel", "prepare_metadata_for_build_editable")
globals().update({name: getattr(_backend, name) for name in _HOOKS if hasattr(_backend, name)})
__all__ = [name for name in _HOOKS if hasattr(_backend, name)]
