"""asyncio forms of the client: awaitable requests and async iteration of
notifications.

    async def main(client: vsan.Client) -> None:
        vsan_id = await client.aio.id_of("fabric-east")
        async for note in client.notifications(timeout=10):
            ...

client.aio.<request>(...) runs the request in a worker thread (the call
releases the GIL while it waits), so the event loop goes on meanwhile.
Cancelling the awaiting task leaves the request to finish in its thread.
Iterating a Notifications stream with async for waits on its descriptor
in the event loop, without a thread.
"""

from __future__ import annotations

import asyncio
import functools
from typing import TYPE_CHECKING, Any, Awaitable, Callable, Optional

if TYPE_CHECKING:
    from ._vsan import Client, Notifications

# How long an async wait sleeps at most before it looks at its stream again:
# another stream of the same client may have handed it notifications.
_SLICE = 0.1


class AsyncClient:
    """client.aio: every request method of the client as a coroutine."""

    def __init__(self, client: "Client") -> None:
        self._client = client

    def __getattr__(self, name: str) -> Callable[..., Awaitable[Any]]:
        if name.startswith("_") or name in ("close", "notifications", "aio"):
            raise AttributeError(name)
        method = getattr(self._client, name)
        if not callable(method):
            raise AttributeError(name)

        @functools.wraps(method)
        async def call(*args: Any, **kwargs: Any) -> Any:
            return await asyncio.get_running_loop().run_in_executor(None, functools.partial(method, *args, **kwargs))

        return call

    async def wait_for_notification(self, kind: Any, timeout: Optional[float] = 10.0, **fields: Any) -> Any:
        """As Client.wait_for_notification (10 s unless told), without
        blocking the loop."""
        from ._wait import check_fields, default_stream, kind_class, matches

        cls = kind_class(kind)
        check_fields(cls, fields)
        stream = default_stream(self._client)

        async def wait() -> Any:
            async for note in stream:
                if matches(note, cls, fields):
                    return note
            raise TimeoutError(f"no {cls.__name__} notification")

        try:
            return await asyncio.wait_for(wait(), timeout)
        except asyncio.TimeoutError:
            raise TimeoutError(f"no {cls.__name__} notification within {timeout} s") from None

    def __repr__(self) -> str:
        return f"<vsan.aio.AsyncClient of {self._client!r}>"


class AsyncNotifications:
    """What `async for` iterates for a Notifications stream."""

    def __init__(self, stream: "Notifications") -> None:
        self._stream = stream

    def __aiter__(self) -> "AsyncNotifications":
        return self

    async def __anext__(self) -> Any:
        loop = asyncio.get_running_loop()
        while True:
            note = self._stream.poll()
            if note is not None:
                return note
            if self._stream.ended:
                raise StopAsyncIteration
            ready = loop.create_future()
            fd = self._stream.fileno()
            loop.add_reader(fd, _wake, ready)
            try:
                await asyncio.wait_for(ready, _SLICE)
            except asyncio.TimeoutError:
                pass
            finally:
                loop.remove_reader(fd)


def _wake(ready: "asyncio.Future[None]") -> None:
    if not ready.done():
        ready.set_result(None)
