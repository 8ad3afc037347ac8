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
from typing import TYPE_CHECKING, Any, Callable, Dict, FrozenSet, Iterable, Mapping, Optional, Tuple, TypeVar, Union

from ._types import AttrReply, FcTimerValues, IscsiList, PortActive, TrunkActive, VsanState

if TYPE_CHECKING:
    from ._vsan import Client, Notification, Notifications

Value = Union[bytes, bytearray, memoryview, int]
_T = TypeVar("_T")

# How long an async wait sleeps at most before it looks at its stream again:
# another stream of the same client may have handed it notifications.
_SLICE = 0.1


class AsyncClient:
    """client.aio: every request method of the client as a coroutine, with
    the same arguments and what the method returns."""

    def __init__(self, client: "Client") -> None:
        self._client = client

    async def _run(self, method: Callable[..., _T], *args: Any, **kwargs: Any) -> _T:
        return await asyncio.get_running_loop().run_in_executor(None, functools.partial(method, *args, **kwargs))

    async def create(self, vsan_id: int, name: str, create_arg: int = 0) -> None:
        """As Client.create, awaited."""
        return await self._run(self._client.create, vsan_id, name, create_arg)

    async def remove(self, vsan_id: int) -> None:
        """As Client.remove, awaited."""
        return await self._run(self._client.remove, vsan_id)

    async def id_of(self, name: str) -> int:
        """As Client.id_of, awaited."""
        return await self._run(self._client.id_of, name)

    async def name_of(self, vsan_id: int) -> str:
        """As Client.name_of, awaited."""
        return await self._run(self._client.name_of, vsan_id)

    async def state(self, vsan_id: int) -> VsanState:
        """As Client.state, awaited."""
        return await self._run(self._client.state, vsan_id)

    async def is_active(self, vsan_id: int) -> bool:
        """As Client.is_active, awaited."""
        return await self._run(self._client.is_active, vsan_id)

    async def state_word(self, vsan_id: int) -> int:
        """As Client.state_word, awaited."""
        return await self._run(self._client.state_word, vsan_id)

    async def attr_get(self, vsan_id: int, attr_id: int) -> Optional[bytes]:
        """As Client.attr_get, awaited."""
        return await self._run(self._client.attr_get, vsan_id, attr_id)

    async def attr_set(self, vsan_id: int, attr_id: int, value: Value) -> None:
        """As Client.attr_set, awaited."""
        return await self._run(self._client.attr_set, vsan_id, attr_id, value)

    async def attrs(self, vsan_id: int) -> Dict[int, bytes]:
        """As Client.attrs, awaited."""
        return await self._run(self._client.attrs, vsan_id)

    async def search_update(self, vsan_id: int, attributes: Mapping[int, Optional[Value]]) -> AttrReply:
        """As Client.search_update, awaited."""
        return await self._run(self._client.search_update, vsan_id, attributes)

    async def attr_remove(self, vsan_id: int, attr_id: int) -> None:
        """As Client.attr_remove, awaited."""
        return await self._run(self._client.attr_remove, vsan_id, attr_id)

    async def global_get(self, attr_id: int, *, fcoe_vdc: bool = False) -> Optional[bytes]:
        """As Client.global_get, awaited."""
        return await self._run(self._client.global_get, attr_id, fcoe_vdc=fcoe_vdc)

    async def global_set(self, attr_id: int, value: Value, *, fcoe_vdc: bool = False) -> None:
        """As Client.global_set, awaited."""
        return await self._run(self._client.global_set, attr_id, value, fcoe_vdc=fcoe_vdc)

    async def global_attrs(self, *, fcoe_vdc: bool = False) -> Dict[int, bytes]:
        """As Client.global_attrs, awaited."""
        return await self._run(self._client.global_attrs, fcoe_vdc=fcoe_vdc)

    async def global_search_update(self, attributes: Mapping[int, Optional[Value]], *, fcoe_vdc: bool = False) -> Dict[int, bytes]:
        """As Client.global_search_update, awaited."""
        return await self._run(self._client.global_search_update, attributes, fcoe_vdc=fcoe_vdc)

    async def find(self, attr_id: int, value: Value) -> FrozenSet[int]:
        """As Client.find, awaited."""
        return await self._run(self._client.find, attr_id, value)

    async def list(self) -> FrozenSet[int]:
        """As Client.list, awaited."""
        return await self._run(self._client.list)

    async def active_fc(self) -> FrozenSet[int]:
        """As Client.active_fc, awaited."""
        return await self._run(self._client.active_fc)

    async def fctimer(self, selector: int, vsans: Iterable[int]) -> FcTimerValues:
        """As Client.fctimer, awaited."""
        return await self._run(self._client.fctimer, selector, vsans)

    async def port_show(self, port: int) -> int:
        """As Client.port_show, awaited."""
        return await self._run(self._client.port_show, port)

    async def port_active(self, ports: Iterable[int]) -> PortActive:
        """As Client.port_active, awaited."""
        return await self._run(self._client.port_active, ports)

    async def port_set(self, port: Union[int, bytes], vsan_id: int) -> None:
        """As Client.port_set, awaited."""
        return await self._run(self._client.port_set, port, vsan_id)

    async def trunk_show(self, port: int) -> FrozenSet[int]:
        """As Client.trunk_show, awaited."""
        return await self._run(self._client.trunk_show, port)

    async def trunk_active(self, port: int) -> TrunkActive:
        """As Client.trunk_active, awaited."""
        return await self._run(self._client.trunk_active, port)

    async def trunk_set(self, port: Union[int, bytes], vsans: Iterable[int], trunking_arg: int = 0) -> None:
        """As Client.trunk_set, awaited."""
        return await self._run(self._client.trunk_set, port, vsans, trunking_arg)

    async def members(self, vsan_id: int, *, trunking: bool = False) -> Tuple[bytes, ...]:
        """As Client.members, awaited."""
        return await self._run(self._client.members, vsan_id, trunking=trunking)

    async def iscsi_get(self, name: str) -> IscsiList:
        """As Client.iscsi_get, awaited."""
        return await self._run(self._client.iscsi_get, name)

    async def iscsi_set(self, name: str, vsans: Iterable[int], list_word: int = 0) -> None:
        """As Client.iscsi_set, awaited."""
        return await self._run(self._client.iscsi_set, name, vsans, list_word)

    async def debug_flags(self) -> str:
        """As Client.debug_flags, awaited."""
        return await self._run(self._client.debug_flags)

    async def ascii(self) -> str:
        """As Client.ascii, awaited."""
        return await self._run(self._client.ascii)

    async def subscribe(self) -> None:
        """As Client.subscribe, awaited."""
        return await self._run(self._client.subscribe)

    async def sim_control(self, request: str, timeout: float = 30.0) -> str:
        """As Client.sim_control, awaited."""
        return await self._run(self._client.sim_control, request, timeout)

    async def wait_for_notification(self, kind: Any, timeout: Optional[float] = 10.0, **fields: Any) -> "Notification":
        """As Client.wait_for_notification (10 s unless told), without
        blocking the loop."""
        from ._wait import check_fields, default_stream, kind_class, matches

        cls = kind_class(kind)
        check_fields(cls, fields)
        stream = default_stream(self._client)

        async def wait() -> "Notification":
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

    async def __anext__(self) -> "Notification":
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
