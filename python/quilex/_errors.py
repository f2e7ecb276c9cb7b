"""The exception the quilex module raises for a source the library refuses."""


class RefusedError(OSError):
    """The library refused a source: missing, unreadable, damaged or unsupported.

    ``code`` is the library's error code (an int, or None when the failure has none) and
    ``path`` the source's path, as ``quilex-probe`` prints them in its error object.
    A subclass of OSError, so that ``except OSError`` catches missing and unreadable
    files as it would for open().
    """

    def __init__(self, message, code=None, path=None):
        super().__init__(message)
        self.code = code
        self.path = path
        self.filename = path

    def __str__(self):
        return str(self.args[0]) if self.args else ""

    def __reduce__(self):
        # Sent between processes (a Dask worker's failure) with its code and path.
        return (type(self), (str(self), self.code, self.path))
